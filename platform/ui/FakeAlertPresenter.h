#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

// Answers alerts from a script of choices (first when the script is empty)
// and records every request. While an alert is "up" (inside run()) it holds
// an application-modal token of the registry, when one is given, and runs
// `whilePresented`, where a test does what the nested loop would run.
class FakeAlertPresenter final : public AlertPresenter {
 public:
  explicit FakeAlertPresenter(ModalRegistry* registry = nullptr) : registry_(registry) {}

  AlertChoice run(const AlertRequest& request) override;
  int presentingDepth() const override { return depth_; }
  void dismissAll() override { ++dismissAllCount; }
  // Inside whilePresented: the alert's run() returns its `keepsWork` answer
  // (else `first`) in place of the scripted one, which stays for the next.
  void withdrawInnermost() override;
  // Every scripted answer counts as a person's.
  int personAnswers() const override { return answers_; }

  void script(AlertChoice choice) { script_.push_back(choice); }
  const std::vector<AlertRequest>& requests() const { return requests_; }

  std::function<void(const AlertRequest&)> whilePresented;
  int dismissAllCount = 0;
  int withdrawals = 0;

 private:
  ModalRegistry* registry_;
  std::deque<AlertChoice> script_;
  std::vector<AlertRequest> requests_;
  int depth_ = 0;
  // The depths of the alerts withdrawn while up.
  std::vector<int> withdrawn_;
  int answers_ = 0;
};

}  // namespace norvale
