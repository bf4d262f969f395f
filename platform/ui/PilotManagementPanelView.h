#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/AlertPresenter.h"
#include "platform/ui/PilotManagementContent.h"
#include "platform/ui/PilotManagementPanelActions.h"

namespace norvale {

// The operator panel "試用者の管理": an account pop-up, a detail line, four
// command buttons, two list buttons and a feedback line, with a close
// button. It draws what it is given and reports clicks to its actions; it
// decides nothing.
// Main thread only; handlers run from the main loop.
class PilotManagementPanelView {
 public:
  virtual ~PilotManagementPanelView() = default;

  // Centres it, makes it key and brings it to the front.
  virtual void show() = 0;
  virtual void close() = 0;
  virtual bool visible() const = 0;
  virtual void setAccounts(std::vector<std::string> titles,
                           std::optional<std::size_t> selected) = 0;
  virtual std::optional<std::size_t> selectedIndex() const = 0;
  virtual void apply(const PilotManagementContent& content) = 0;
  // A two-button alert as a sheet on the panel; returns once answered (a
  // nested main loop runs meanwhile).
  virtual AlertChoice alert(const AlertRequest& request) = 0;

  // Where clicks are reported; none (the default) drops them. The owner
  // sets it and clears it before it goes away.
  void setActions(PilotManagementPanelActions* actions) { actions_ = actions; }
  PilotManagementPanelActions* actions() const { return actions_; }

 private:
  PilotManagementPanelActions* actions_ = nullptr;
};

}  // namespace norvale
