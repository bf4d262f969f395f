#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/check/WeakPtr.h"
#include "features/sharing/flows/SharingState.h"
#include "platform/ui/SheetPanel.h"

namespace norvale {

class AuxiliaryPanelsEnvironment;

// The one auxiliary panel over the main window (the development connection
// panel, the note sharing panel): shows it as a sheet, dismisses it, and
// closes it together with what surrounds it.
//
// Main thread only; never throws. The panel's buttons hold the environment
// weakly.
class AuxiliaryPanels {
 public:
  explicit AuxiliaryPanels(std::unique_ptr<AuxiliaryPanelsEnvironment> environment);
  ~AuxiliaryPanels();

  void showPanel(std::string heading, std::vector<PanelItem> items, double width);
  void dismiss();
  void closeAuxiliary(bool preservingChat);
  void closeAuxiliaryPresentationOnly();

  void showDevelopment();
  void performDevelopmentAction(bool create);
  // The open note's sharing panel, when the user may manage the note.
  void showSharing();
  // The sharing panel's identity and presentation, read only; empty while
  // no sharing panel is open.
  const SharingState& sharingState() const { return sharing_; }

 private:
  // Tests open a sharing panel's identity through it; only they define it.
  friend struct SharingStateForTesting;

  std::unique_ptr<AuxiliaryPanelsEnvironment> environment_;
  SharingState sharing_;
  // The sharing panel's checks hold the panels weakly; last member.
  WeakPtrFactory<AuxiliaryPanels> weakFactory_{this};
};

}  // namespace norvale
