/*
 * Turns a gap payload into a value in a fixed order: key set, reason, source and generation,
 * sample positions, then the milliseconds derived from them. The first mismatch throws, so no
 * partly checked gap is returned.
 */
#include "features/recording/stream/RepairedInputGap.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/recording/stream/StreamDecimal.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

RepairedInputGap RepairedInputGap::read(const nlohmann::json& payload) {
  const auto refuse = [] { throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidReceipt); };
  // This check comes first because indexing a const JSON object with a missing key is undefined,
  // and the lines below index freely.
  if (!keys(payload, {"reason", "source", "connection_generation", "first_sample", "next_sample",
                      "start_ms", "end_ms"})) {
    refuse();
  }
  if (payload["reason"] != "INPUT_GAP_REPAIRED") refuse();
  const nlohmann::json& sourceText = payload["source"];
  const std::optional<AudioSource> source =
      sourceText.is_string() ? audioSourceFromRawValue(sourceText.get_ref<const std::string&>())
                             : std::nullopt;
  const std::optional<std::int64_t> generation =
      integer(payload["connection_generation"], 1, kMaxSafeInteger);
  if (!source || !generation) refuse();
  const auto sample = [&](const char* key) -> std::uint64_t {
    const nlohmann::json& text = payload[key];
    if (!text.is_string()) refuse();
    const std::optional<std::uint64_t> value =
        StreamDecimal::canonical(text.get_ref<const std::string&>());
    if (!value) refuse();
    return *value;
  };
  const std::uint64_t first = sample("first_sample");
  const std::uint64_t next = sample("next_sample");
  // The order test precedes the subtraction, which would otherwise wrap around to a huge unsigned
  // length.
  if (first >= next || next - first < 240 || next - first > 2400) refuse();
  const std::optional<std::int64_t> startMs = integer(payload["start_ms"], 0, kMaxSafeInteger);
  const std::optional<std::int64_t> endMs = integer(payload["end_ms"], 0, kMaxSafeInteger);
  // At 24 samples per millisecond the end rounds up: 720 gives 30, while 721 leaves a remainder of
  // 1 and gives 31.
  const std::uint64_t endExpected = next / 24 + (next % 24 != 0 ? 1 : 0);
  if (!startMs || !endMs || static_cast<std::uint64_t>(*startMs) != first / 24 ||
      static_cast<std::uint64_t>(*endMs) != endExpected) {
    refuse();
  }
  return RepairedInputGap{*source, *generation, first, next};
}

}  // namespace norvale
