#pragma once

#include <functional>

#include "features/account/rules/AudioSetupStageHost.h"

namespace norvale {

// A host for setup tests: says what the test sets, counts the saves, the
// settings opened and the finishes, and runs `onFinish` (which may destroy
// the setup) after counting.
class FakeAudioSetupStageHost final : public AudioSetupStageHost {
 public:
  bool canAct() const override { return acting; }
  bool savePreferences() override {
    ++saves;
    return saveSucceeds;
  }
  bool canOpenRecordingSettings() const override { return offersSettings; }
  void openRecordingSettings() override { ++settingsOpened; }
  void finished() override {
    ++finishes;
    if (onFinish) onFinish();
  }

  bool acting = true;
  bool saveSucceeds = true;
  bool offersSettings = false;
  int saves = 0;
  int settingsOpened = 0;
  int finishes = 0;
  std::function<void()> onFinish;
};

}  // namespace norvale
