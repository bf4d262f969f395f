#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "features/recording/stream/CaptureSocketEvent.h"
#include "platform/net/AudioFlowSocket.h"

namespace norvale {

// Admits the envelope of one capture socket event, the single gate every
// service message passes before anything reads it: the size cap, the strict
// parse, the type, the session and the gap-free event sequence. The service
// is untrusted; nothing is repaired. Pure apart from `lastEvent`; any
// thread.
class CaptureSocketEnvelope {
 public:
  CaptureSocketEnvelope() = delete;

  static constexpr std::size_t maximumBytes = 262144;

  // A text or binary message holding one JSON object. In order: more than
  // maximumBytes, a top level that is not an object, a "type" that is not a
  // string, a "session_id" other than `sessionID`, an "event_sequence" that
  // is not an integer 0 ... 2^53 − 1 above `lastEvent` (and, after a first
  // event, exactly one above it) throw AudioCaptureFailure(invalidState);
  // JSON the strict parser refuses (duplicate keys included) throws its
  // BridgeFailure. An admitted sequence is stored in `lastEvent` before the
  // payload is looked at, so an event that fails later still uses it up.
  static CaptureSocketEvent admit(const AudioSocketMessage& message, std::string_view sessionID,
                                  std::int64_t& lastEvent);
};

}  // namespace norvale
