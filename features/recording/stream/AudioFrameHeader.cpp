#include "features/recording/stream/AudioFrameHeader.h"

#include <nlohmann/json.hpp>

#include "features/recording/stream/StreamDecimal.h"

namespace norvale {

std::string AudioFrameHeader::text(const NativeAudioFrame& frame) const {
  // Written out in the order and form a JSON object's compact dump takes
  // (keys sorted): building the object first cost a map node and a string
  // per key for each of twenty frames a second.
  const auto bytes = static_cast<std::int64_t>(frame.pcm16LE().size());
  const auto field = [](std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
  };
  const auto quoted = [](std::string& out, std::string_view value) {
    out += '"';
    out += value;
    out += '"';
  };
  std::string out;
  out.reserve(448);
  out += '{';
  field(out, "binary_bytes");
  out += std::to_string(bytes);
  out += ',';
  field(out, "capture_generation");
  out += std::to_string(captureGeneration);
  out += ',';
  field(out, "connection_generation");
  out += std::to_string(position.generation);
  out += ',';
  field(out, "frame_sequence");
  out += std::to_string(position.sequence);
  out += ',';
  if (frame.isInputGap()) {
    field(out, "input_gap");
    out += "true,";
  }
  field(out, "lease_version");
  out += std::to_string(leaseVersion);
  out += ',';
  if (microphoneHandoff) {
    field(out, "microphone_handoff");
    out += "true,";
  }
  field(out, "sample_count");
  out += std::to_string(bytes / 2);
  out += ',';
  field(out, "sample_rate");
  out += "24000,";
  field(out, "segment_id");
  quoted(out, frame.segmentID().lowercaseString());
  out += ',';
  // The service names the session: its text is escaped as JSON.
  field(out, "session_id");
  out += nlohmann::json(sessionID).dump();
  out += ',';
  field(out, "source");
  quoted(out, rawValue(frame.source()));
  out += ',';
  field(out, "source_first_sample");
  quoted(out, StreamDecimal::text(frame.sourceFirstSample()));
  out += ',';
  field(out, "source_mono_start_ns");
  quoted(out, StreamDecimal::text(frame.monoStartNS()));
  out += ',';
  field(out, "type");
  quoted(out, "AUDIO_FRAME");
  out += '}';
  return out;
}

}  // namespace norvale
