#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/AccessRequestPanelView.h"
#include "platform/ui/ContentSheet.h"
#include "platform/ui/LoginWelcomeView.h"
#include "platform/ui/PilotManagementPanelView.h"
#include "platform/ui/SheetContentLayout.h"

namespace norvale {

// The login sheet "Zunkaにログイン" (480 × 494) with its welcome view.
class LoginSheet : public ContentSheet {
 public:
  virtual LoginWelcomeView& view() = 0;
};

// The access sheet "Zunkaの利用を開始" with the access view.
class AccessSheet : public ContentSheet {
 public:
  virtual AccessRequestPanelView& view() = 0;
};

// Makes the account flows' native surfaces. Main thread only.
class AccountSheetFactory {
 public:
  virtual ~AccountSheetFactory() = default;

  virtual std::unique_ptr<LoginSheet> makeLoginSheet(LoginWelcomeDescription description) = 0;
  // `layout` fits the access view into the sheet (no heading, 480 points,
  // the parent's size, no close button).
  virtual std::unique_ptr<AccessSheet> makeAccessSheet(std::string title,
                                                       SheetLayoutFunction layout) = 0;
  virtual std::unique_ptr<PilotManagementPanelView> makePilotManagementPanel() = 0;
};

}  // namespace norvale
