#pragma once

#include "platform/web/PageFunction.h"

namespace norvale {

// The functions the recording panel's page puts on its window for the host
// to call, each named and given its parameters once (pages/audio). Every
// call of the host into one of them is made from here.
struct AudioPanelPage {
  // The first push of the state, then every later one; true when accepted.
  static constexpr PageFunction<1> bootstrap{"norvaleAudioBootstrap", {"value"}};
  static constexpr PageFunction<1> receive{"norvaleAudioReceive", {"value"}};
  static constexpr PageFunction<1> live{"norvaleAudioLive", {"value"}};
  // `resetVisual`: forget that the native side showed the page (it is
  // concealed until the next reveal).
  static constexpr PageFunction<2> present{"norvaleAudioPresent", {"value", "resetVisual"}};
  static constexpr PageFunction<1> inputReady{"norvaleAudioInputReady", {"value"}};
  static constexpr PageFunction<1> clock{"norvaleAudioClock", {"value"}};
};

}  // namespace norvale
