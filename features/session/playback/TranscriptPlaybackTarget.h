#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "features/session/playback/TranscriptPlaybackSelection.h"

namespace norvale {

// Where the recorded audio of a transcript selection lies, as the service
// grants it: the asset (16-bit mono PCM at 24 kHz in a WAV file with the
// canonical 44-byte header), the sample the utterance starts at, and the
// token that authorises range reads of it. Built only by its parse from the
// service's untrusted reply, which checks it against the caller's meeting,
// selection and source. A plain value.
class TranscriptPlaybackTarget {
 public:
  // The most samples an asset may hold, so its file length stays below 2^32.
  static constexpr std::int64_t maximumSamples = 2147483625;

  // Throws TranscriptPlaybackFailure(responseInvalid) on the first rule the
  // reply breaks.
  TranscriptPlaybackTarget(const nlohmann::json& reply, std::string meeting,
                           TranscriptPlaybackSelection selection, std::string source);

  const std::string& meetingID() const { return meetingID_; }
  const TranscriptPlaybackSelection& selection() const { return selection_; }
  const std::string& source() const { return source_; }
  const std::string& assetID() const { return assetID_; }
  std::int64_t assetGeneration() const { return assetGeneration_; }
  std::int64_t partGeneration() const { return partGeneration_; }
  const std::string& sessionID() const { return sessionID_; }
  std::int64_t targetSample() const { return targetSample_; }
  std::int64_t totalSamples() const { return totalSamples_; }
  std::int64_t remainingMS() const { return remainingMS_; }
  const std::string& retentionUntil() const { return retentionUntil_; }
  // Secret to the range requests: never logged or shown.
  const std::string& targetToken() const { return targetToken_; }

  // The asset's WAV file length and the offset of the target sample in it.
  std::int64_t totalBytes() const { return 44 + 2 * totalSamples_; }
  std::int64_t firstPCMByte() const { return 44 + 2 * targetSample_; }

  // `data` is exactly the canonical 44-byte header of this asset. Throws
  // TranscriptPlaybackFailure(responseInvalid).
  void validateHeader(std::string_view data) const;

  // True only for 45 to 4096 bytes of two non-empty segments joined by one
  // ".", each canonical unpadded base64url (it decodes and re-encodes to the
  // same text), the second 43 characters long (32 bytes). Untrusted input;
  // never throws.
  static bool canonicalToken(std::string_view token);
  // A UTC timestamp of exactly the form 2024-02-29T23:59:59.000000Z naming a
  // date and time that exists; the present is not consulted.
  static bool retentionTimestamp(std::string_view text);

 private:
  std::string meetingID_;
  TranscriptPlaybackSelection selection_;
  std::string source_;
  std::string assetID_;
  std::int64_t assetGeneration_ = 1;
  std::int64_t partGeneration_ = 1;
  std::string sessionID_;
  std::int64_t targetSample_ = 0;
  std::int64_t totalSamples_ = 1;
  std::int64_t remainingMS_ = 1;
  std::string retentionUntil_;
  std::string targetToken_;
};

}  // namespace norvale
