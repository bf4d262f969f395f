#include "features/recording/stream/AudioFrameHeader.h"

#include <nlohmann/json.hpp>

#include "features/recording/stream/StreamDecimal.h"

namespace norvale {

nlohmann::json AudioFrameHeader::wire(const NativeAudioFrame& frame) const {
  const auto bytes = static_cast<std::int64_t>(frame.pcm16LE().size());
  nlohmann::json header = {{"type", "AUDIO_FRAME"},
                           {"session_id", sessionID},
                           {"source", rawValue(frame.source())},
                           {"connection_generation", position.generation},
                           {"frame_sequence", position.sequence},
                           {"segment_id", frame.segmentID().lowercaseString()},
                           {"source_first_sample", StreamDecimal::text(frame.sourceFirstSample())},
                           {"source_mono_start_ns", StreamDecimal::text(frame.monoStartNS())},
                           {"sample_rate", 24000},
                           {"sample_count", bytes / 2},
                           {"capture_generation", captureGeneration},
                           {"lease_version", leaseVersion},
                           {"binary_bytes", bytes}};
  if (frame.isInputGap()) header["input_gap"] = true;
  if (microphoneHandoff) header["microphone_handoff"] = true;
  return header;
}

}  // namespace norvale
