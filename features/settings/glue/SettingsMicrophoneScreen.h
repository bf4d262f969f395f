#pragma once

#include <cstdint>

namespace norvale {

// What the microphone section asks of the settings screen that opened it:
// whether that opening still stands, the shell's context epoch, whether the
// section is still the one shown, and that it changed. Main thread only.
class SettingsMicrophoneScreen {
 public:
  virtual ~SettingsMicrophoneScreen() = default;

  // False once the opening is over: the section closes for good.
  virtual bool canAct() = 0;
  virtual std::int64_t contextEpoch() = 0;
  virtual bool showsSection() = 0;
  virtual void sectionChanged() = 0;
};

}  // namespace norvale
