#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "features/recording/devices/NativeMicrophoneDevice.h"
#include "features/recording/panel/rules/CapturePreferences.h"

namespace norvale {

// What the microphone section asks of the screen that shows it: whether it
// may act, the context its tokens belong to, the stored preferences, the
// devices, and the running recording that may have to switch at once.
// Main thread only. Every call may re-enter the section and may destroy it;
// the section keeps its host alive across each call.
class SettingsMicrophoneHost {
 public:
  // The recording's answer to a live switch: whether it switched, and the
  // sentence to show.
  using LiveCompletion = std::function<void(bool switched, std::string message)>;

  virtual ~SettingsMicrophoneHost() = default;

  // False once the owner no longer wants the section: it closes for good.
  virtual bool canAct() = 0;
  // A moved epoch empties the section.
  virtual std::int64_t contextEpoch() = 0;
  virtual CapturePreferences preferences() = 0;
  // True when stored.
  virtual bool save(const CapturePreferences& preferences) = 0;
  // The input devices present now; may throw.
  virtual std::vector<NativeMicrophoneDevice> catalog() = 0;
  // The present device with that UID; may throw.
  virtual NativeMicrophoneRoute resolve(const std::optional<std::string>& uid) = 0;

  // The section's value changed.
  virtual void microphoneSectionChanged() = 0;
  // True while a running recording lost its microphone and waits for a choice.
  virtual bool needsLiveMicrophoneSelection() = 0;
  // Hands the choice to a running recording; true when it took it and will
  // answer through `completion`, false when the choice is only stored.
  virtual bool applyLive(const CapturePreferences& preferences, LiveCompletion completion) = 0;
};

}  // namespace norvale
