#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/session/IdleSleepInhibitor.h"

namespace norvale {

// An idle-sleep inhibitor for tests: records every reason asked for, counts
// the holds still alive, and refuses when told to. The fake must outlive the
// holds it gave out. One thread.
class FakeIdleSleepInhibitor final : public IdleSleepInhibitor {
 public:
  std::unique_ptr<IdleSleepInhibition> inhibit(const std::string& reason) override {
    reasons.push_back(reason);
    if (refuse) return nullptr;
    return std::make_unique<Hold>(active);
  }

  bool refuse = false;
  int active = 0;
  std::vector<std::string> reasons;

 private:
  class Hold final : public IdleSleepInhibition {
   public:
    explicit Hold(int& active) : active_(active) { ++active_; }
    ~Hold() override { --active_; }

   private:
    int& active_;
  };
};

}  // namespace norvale
