#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// `value` is a string of the 36-byte lower-case canonical UUID form. Never
// throws; `value` may be null for an absent value.
bool playbackUUID(const nlohmann::json* value);

// What the recording panel asked to play: an utterance of a transcript part
// at the part and transcript revisions the panel showed. Built only by its
// parse, so every selection is within its bounds. A plain value.
class TranscriptPlaybackSelection {
 public:
  // Parses {"utteranceId", "partId", "partRevision", "revision"} exactly.
  // Throws TranscriptPlaybackFailure(responseInvalid).
  explicit TranscriptPlaybackSelection(const nlohmann::json& object);

  const std::string& utteranceID() const { return utteranceID_; }
  const std::string& partID() const { return partID_; }
  std::int64_t partRevision() const { return partRevision_; }
  std::int64_t revision() const { return revision_; }

  // The four keys again, as the panel sends and is sent them.
  nlohmann::json wire() const;
  // `row` is a valid panel row still showing the selected utterance, final,
  // in the selected part revision, and `revision` is the selected one.
  bool matches(const nlohmann::json& row, std::int64_t revision) const;

  bool operator==(const TranscriptPlaybackSelection&) const = default;

 private:
  std::string utteranceID_;
  std::string partID_;
  std::int64_t partRevision_ = 1;
  std::int64_t revision_ = 1;
};

}  // namespace norvale
