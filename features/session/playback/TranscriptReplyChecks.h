#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "features/session/playback/TranscriptAuthoringFailure.h"
#include "features/session/playback/TranscriptPlaybackFailure.h"

// Refusals and readers the transcript replies and frames share.
namespace norvale::transcripts {

[[noreturn]] inline void badFrame() {
  throw BridgeFailure(BridgeFailure::Kind::badFrame);
}

// A transcript authoring reply without the promised shape.
[[noreturn]] inline void refuse(
    TranscriptAuthoringFailure::Kind kind = TranscriptAuthoringFailure::Kind::invalidResponse) {
  throw TranscriptAuthoringFailure(kind);
}

// A playback reply without the promised shape.
[[noreturn]] inline void refusePlayback() {
  throw TranscriptPlaybackFailure(TranscriptPlaybackFailure::Kind::responseInvalid);
}

// The member `key` of a playback reply: a whole number from 1.
inline std::int64_t positive(const nlohmann::json& object, std::string_view key) {
  std::optional<std::int64_t> value = integer(member(object, key), 1, kMaxSafeInteger);
  if (!value) refusePlayback();
  return *value;
}

}  // namespace norvale::transcripts
