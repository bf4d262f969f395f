#pragma once

#include <nlohmann/json_fwd.hpp>

#include "features/recording/stream/PendingFrame.h"

namespace norvale {

// A FRAME_ACCEPTED payload: the position of the acknowledged frame.
class FrameAcceptedEvent {
 public:
  FrameAcceptedEvent() = delete;

  // "source" MIC or SYSTEM, "frame_sequence" 0 ... 2^53 − 1,
  // "connection_generation" 1 ... 2^53 − 1 and "durable" exactly false;
  // anything else throws AudioCaptureFailure(invalidReceipt).
  static PendingFrame read(const nlohmann::json& payload);
};

}  // namespace norvale
