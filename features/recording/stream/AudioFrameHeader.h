#pragma once

#include <cstdint>
#include <string>

#include "features/recording/ingress/NativeAudioFrame.h"
#include "features/recording/stream/PendingFrame.h"

namespace norvale {

// The AUDIO_FRAME text message that precedes a frame's PCM on the capture
// socket. The two unsigned 64-bit values travel as decimal strings, every
// other number as a JSON integer; "input_gap" and "microphone_handoff"
// appear only when true.
struct AudioFrameHeader {
  std::string sessionID;
  PendingFrame position;
  std::int64_t captureGeneration = 0;
  std::int64_t leaseVersion = 0;
  bool microphoneHandoff = false;

  // The header of `frame` (its segment already the one sent on the wire)
  // as compact JSON text, its keys sorted.
  std::string text(const NativeAudioFrame& frame) const;
};

}  // namespace norvale
