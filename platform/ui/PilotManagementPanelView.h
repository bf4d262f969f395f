#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/AlertPresenter.h"
#include "platform/ui/PilotManagementContent.h"

namespace norvale {

// The operator panel "試用者の管理": an account pop-up, a detail line, four
// command buttons, two list buttons and a feedback line, with a close
// button. It draws what it is given and reports clicks; it decides nothing.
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

  std::function<void()> onSelection;
  std::function<void()> onRefresh;
  std::function<void()> onNext;
  std::function<void()> onApprove;
  std::function<void()> onReject;
  std::function<void()> onToggle;
  std::function<void()> onReissue;
  std::function<void()> onWillClose;
};

}  // namespace norvale
