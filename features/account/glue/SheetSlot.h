#pragma once

#include <memory>

#include "platform/ui/ModalRegistry.h"

namespace norvale {

class AccountEnvironment;

// The one sheet of the account flows on the main window (login, access
// stage, the guide's two stages): begun now, or held back while the launch
// cover is up and presented once the window can take it. Holds the modal
// registry token that makes it count as an attached sheet, and keeps
// AccountState::loginPanelShown and launchSheetPending equal to its own
// state. Main thread only.
class SheetSlot {
 public:
  struct Panel {
    virtual ~Panel() = default;
    virtual void present() = 0;
    virtual void dismiss() = 0;
  };

  explicit SheetSlot(AccountEnvironment& environment);

  // Takes `panel` in place of the current one (which is dismissed).
  void begin(std::shared_ptr<Panel> panel);
  void presentIfReady();
  // Ends the sheet and forgets it.
  void dismiss();
  Panel* current() const { return panel_.get(); }

 private:
  void attach();

  AccountEnvironment& environment_;
  std::shared_ptr<Panel> panel_;
  ModalRegistry::Token token_;
};

}  // namespace norvale
