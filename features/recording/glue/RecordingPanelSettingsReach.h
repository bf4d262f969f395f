#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace norvale {

class AudioPanelHost;
class NativeAudioFlowCoordinator;

// What the recording panel's settings sections read of the recording owner:
// the panel and the flow shown now, each with an identity that tells one
// from its replacement, and whether the template editor outlived its
// recording. Main thread only; read afresh at each use.
class RecordingPanelSettingsReach {
 public:
  virtual ~RecordingPanelSettingsReach() = default;

  virtual AudioPanelHost* settingsPanel() const = 0;
  // The panel's identity (never reused), 0 without a panel.
  virtual std::uint64_t settingsPanelIdentity() const = 0;
  virtual std::shared_ptr<NativeAudioFlowCoordinator> settingsFlow() const = 0;
  // The flow's binding text; empty without a flow.
  virtual std::string settingsFlowIdentity() const = 0;
  virtual bool templateDetached() const = 0;
};

}  // namespace norvale
