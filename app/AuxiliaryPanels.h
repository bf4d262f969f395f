#pragma once

#include <memory>
#include <string>
#include <vector>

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

 private:
  std::unique_ptr<AuxiliaryPanelsEnvironment> environment_;
};

}  // namespace norvale
