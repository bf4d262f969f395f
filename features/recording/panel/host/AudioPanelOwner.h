#pragma once

#include <string>

#include "base/bridge/AudioCommand.h"
#include "features/recording/panel/rules/AudioPanelPresentation.h"

namespace norvale {

// What the recording panel's host tells the one who opened it, and asks it:
// the page's commands, its failure, its requests to close or to present
// otherwise, and the changes of what it shows. Main thread only. The host
// holds its owner weakly and calls it from web view events, page answers and
// timers (a failure also inside publish()); the owner may close or destroy
// the host from any call.
class AudioPanelOwner {
 public:
  virtual ~AudioPanelOwner() = default;

  // A command of the page, admitted by the panel's validator.
  virtual void panelCommand(const AudioCommand& command) = 0;
  // The panel failed for good with this code; the host closes afterwards.
  virtual void panelFailed(const std::string& code) = 0;
  // The page asked to close the panel.
  virtual void panelRequestsClose() = 0;
  // A press outside the docked card asks to close it (the press still
  // reaches its target).
  virtual void panelRequestsOutsideClose() = 0;
  // The host closed (not heard when it is destroyed without a close).
  virtual void panelClosed() = 0;
  // The note's controls beside the panel may need their cursors again.
  virtual void panelNoteControlsRendered() = 0;
  // The panel's tab or mode changed.
  virtual void panelPresentationChanged() = 0;
  // The card appeared, disappeared or moved.
  virtual void panelVisualPresentationChanged() = 0;
  // Asked before the page's own request for another presentation is taken.
  virtual bool panelMayPresent() = 0;
  // Offered a mode the page asked for first; true when the owner handled it.
  virtual bool panelOffersPresentation(AudioPanelMode mode) = 0;
};

}  // namespace norvale
