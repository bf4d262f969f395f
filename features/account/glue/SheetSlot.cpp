/*
 * Presents a new sheet at once or, under the launch cover, marks it pending until presentIfReady
 * finds the window ready, while dismiss clears both sheet and mark.
 */
#include "features/account/glue/SheetSlot.h"

#include "features/account/glue/AccountEnvironment.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

SheetSlot::SheetSlot(AccountEnvironment& environment) : environment_(environment) {}

void SheetSlot::begin(std::shared_ptr<Panel> panel) {
  // Beginning the panel that is already held does not dismiss it. For another one, panel_ is
  // emptied before dismiss(), so a call back into the slot from there does not find the old panel.
  if (panel_ && panel_ != panel) {
    token_.reset();
    std::shared_ptr<Panel> previous = std::move(panel_);
    previous->dismiss();
  }
  panel_ = std::move(panel);
  AccountState& account = environment_.account();
  account.loginPanelShown = panel_ != nullptr;
  if (!panel_) return;
  if (environment_.launchCoverShown()) {
    account.launchSheetPending = true;
    return;
  }
  attach();
}

void SheetSlot::presentIfReady() {
  AccountState& account = environment_.account();
  MainWindow* window = environment_.mainWindow();
  // An unmet condition leaves launchSheetPending set, so a later call can try again; once the
  // sheet has been attached, further calls do nothing.
  if (!account.launchSheetPending || environment_.launchCoverShown() ||
      !environment_.shellOperational() || environment_.terminating() || window == nullptr ||
      !window->presence().active || !panel_) {
    return;
  }
  account.launchSheetPending = false;
  attach();
}

void SheetSlot::dismiss() {
  AccountState& account = environment_.account();
  account.launchSheetPending = false;
  account.loginPanelShown = false;
  token_.reset();
  if (std::shared_ptr<Panel> panel = std::move(panel_)) panel->dismiss();
}

void SheetSlot::attach() {
  MainWindow* window = environment_.mainWindow();
  if (window == nullptr) return;
  token_ = environment_.modals().attachSheet(window->identity());
  panel_->present();
}

}  // namespace norvale
