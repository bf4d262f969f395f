#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/PilotManagementPanelView.h"

namespace norvale {

// The operator panel in memory: keeps what it was given; alerts answer from
// a script (`first` when it runs out) and may run a test's hook meanwhile,
// as the nested loop of a real alert would.
class FakePilotManagementPanelView final : public PilotManagementPanelView {
 public:
  FakePilotManagementPanelView() = default;
  // `destroyed` is set when the panel is destroyed.
  explicit FakePilotManagementPanelView(std::shared_ptr<bool> destroyed)
      : destroyed_(std::move(destroyed)) {}
  ~FakePilotManagementPanelView() override {
    if (destroyed_) *destroyed_ = true;
  }

  void show() override {
    shown = true;
    ++shows;
  }
  void close() override;
  bool visible() const override { return shown; }
  void setAccounts(std::vector<std::string> value, std::optional<std::size_t> select) override {
    titles = std::move(value);
    selected = select;
  }
  std::optional<std::size_t> selectedIndex() const override { return selected; }
  void apply(const PilotManagementContent& value) override { content = value; }
  AlertChoice alert(const AlertRequest& request) override;

  // The user picks a row of the pop-up.
  void select(std::size_t index);
  // The user clicks a button: `&PilotManagementPanelActions::approve`, ….
  void press(void (PilotManagementPanelActions::*button)());

  bool shown = false;
  int shows = 0;
  int closes = 0;
  std::vector<std::string> titles;
  std::optional<std::size_t> selected;
  PilotManagementContent content;
  std::vector<AlertRequest> alerts;
  std::deque<AlertChoice> answers;
  std::function<void()> duringAlert;

 private:
  std::shared_ptr<bool> destroyed_;
};

}  // namespace norvale
