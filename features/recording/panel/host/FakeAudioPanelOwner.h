#pragma once

#include <string>
#include <vector>

#include "base/bridge/AudioCommand.h"
#include "base/check/WeakPtr.h"
#include "features/recording/panel/host/AudioPanelOwner.h"

namespace norvale {

// An AudioPanelOwner for tests: a record of what the panel reported. It lets
// every presentation through and handles none of the page's requests for
// one itself.
class FakeAudioPanelOwner final : public AudioPanelOwner {
 public:
  void panelCommand(const AudioCommand& command) override { commands.push_back(command); }
  void panelFailed(const std::string& code) override { failures.push_back(code); }
  void panelRequestsClose() override { ++closeRequests; }
  void panelRequestsOutsideClose() override { ++outsideCloseRequests; }
  void panelClosed() override { ++closes; }
  void panelNoteControlsRendered() override { ++rendered; }
  void panelPresentationChanged() override { ++presentationChanges; }
  void panelVisualPresentationChanged() override { ++visualPresentationChanges; }
  bool panelMayPresent() override { return true; }
  bool panelOffersPresentation(AudioPanelMode) override { return false; }

  WeakPtr<AudioPanelOwner> weakPtr() { return weakFactory_.weakPtr(); }

  std::vector<AudioCommand> commands;
  std::vector<std::string> failures;
  int closeRequests = 0;
  int outsideCloseRequests = 0;
  int closes = 0;
  int rendered = 0;
  int presentationChanges = 0;
  int visualPresentationChanges = 0;

 private:
  WeakPtrFactory<AudioPanelOwner> weakFactory_{this};
};

}  // namespace norvale
