#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "features/recording/devices/MicrophoneAutoReason.h"
#include "features/recording/devices/NativeMicrophoneDevice.h"
#include "platform/audio/AudioSource.h"
#include "platform/audio/MicrophoneAuthorization.h"
#include "platform/net/AudioFlowSocket.h"

namespace norvale {

class AudioFlowCapture;
class AudioPanelMount;
class AudioPlaybackQueue;
class WebView;

// What recording needs of the platform, filled by the composition root: a
// capture driver per recording flow, the automatic microphone choice, the
// clocks of capture and lease, and the recording panel's page folder and
// place in the main window. Main thread only.
struct AudioPlatform {
  // A capture driver for one flow on the given lease clock; throws when the
  // sound server cannot be reached.
  std::function<std::unique_ptr<AudioFlowCapture>(std::function<std::uint64_t()> leaseNowNS)>
      makeCapture;
  std::function<NativeMicrophoneAutoResolution()> resolveAutomaticMicrophone;
  // The permission step before a start: returns once capture of every
  // source may start, else throws AudioCaptureFailure; none skips it.
  std::function<Task<void>(std::set<AudioSource>)> permissions;
  std::function<std::uint64_t()> hostNowNS;   // the capture host clock
  std::function<std::uint64_t()> leaseNowNS;  // the capture lease clock
  // The packaged "Audio" folder.
  std::filesystem::path panelResources;
  // The panel's place in the main window for its web view; throws when
  // there is none.
  std::function<std::shared_ptr<AudioPanelMount>(WebView&)> placePanel;
  // The live stream's sockets (relay and speech-to-text provider); empty
  // leaves recordings without a live stream.
  AudioFlowSocketFactory makeSocket;
  // The audio output of one playback of recorded audio; throws when the
  // sound server cannot be reached. Empty: playback has no output.
  std::function<std::unique_ptr<AudioPlaybackQueue>()> makePlaybackQueue;
  // The microphones present now, for the panel's picker (devices that
  // cannot be read are left out); may throw. Empty: the picker lists none.
  std::function<std::vector<NativeMicrophoneDevice>()> microphoneCatalog;
  // The present microphone with that UID (the default input without one);
  // throws when there is none. Empty: no choice of a device can be checked.
  std::function<NativeMicrophoneRoute(const std::optional<std::string>&)> resolveMicrophone;
  // Whether this application may capture the microphone now, as the settings
  // show it. Empty: the settings cannot tell.
  std::function<MicrophoneAuthorizationStatus()> microphoneAuthorizationStatus;
  // Asks the sound server again whether this application may record, then
  // calls back on the main loop, never inside the call; the status above
  // answers from that check. Empty: the status is read as it stands.
  std::function<void(std::function<void()>)> checkMicrophoneAuthorization;
};

}  // namespace norvale
