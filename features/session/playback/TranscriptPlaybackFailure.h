#pragma once

#include <exception>
#include <optional>
#include <string_view>

namespace norvale {

// Why transcript playback could not go on. The session layer throws only
// `responseInvalid` (a playback-target reply over its size limit or not a
// JSON object); the playback feature throws the rest and words them.
class TranscriptPlaybackFailure : public std::exception {
 public:
  enum class Kind {
    stale,
    notFinal,
    mappingUnavailable,
    gap,
    limit,
    sourceUnsupported,
    recordingActive,
    responseInvalid,
    outputUnavailable,
    networkUnavailable,
    failed,
    audioForbidden,
    transcriptForbidden,
    audioInvalidated,
    unauthenticated,
    sessionRevoked,
    notFound,
  };

  explicit TranscriptPlaybackFailure(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  // The raw value shown as the check code ("PLAYBACK_RESPONSE_INVALID" ...).
  std::string_view code() const noexcept;
  // The sentence transcript playback shows for this failure.
  std::string_view message() const noexcept;
  // The case whose raw value is exactly `raw`; nothing for any other text.
  static std::optional<TranscriptPlaybackFailure> fromRawValue(std::string_view raw) noexcept;
  const char* what() const noexcept override { return code().data(); }
  bool operator==(const TranscriptPlaybackFailure& other) const noexcept {
    return kind_ == other.kind_;
  }

 private:
  Kind kind_;
};

}  // namespace norvale
