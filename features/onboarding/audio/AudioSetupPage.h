#pragma once

#include "platform/web/PageFunction.h"

namespace norvale {

// The function the first-run audio set-up page (pages/meeting-guide,
// audio-setup) puts on its window for its presenter to call.
struct AudioSetupPage {
  static constexpr PageFunction<1> receive{"zunkaAudioSetupReceive", {"state"}};
};

}  // namespace norvale
