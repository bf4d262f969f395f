/*
 * Compares a reply with the byte range that was asked for and returns the body only when every
 * test holds.
 */
#include "features/session/playback/NativeBinaryResponse.h"

#include "features/session/playback/TranscriptPlaybackFailure.h"

namespace norvale {

std::string NativeBinaryResponse::validateTranscriptRange(std::int64_t first, std::int64_t last,
                                                          std::int64_t total) const {
  const auto refuse = [] {
    throw TranscriptPlaybackFailure(TranscriptPlaybackFailure::Kind::responseInvalid);
  };
  // last is inclusive, so a difference of 239999 is the full 240000 bytes. The earlier tests keep
  // the subtraction from overflowing.
  if (first < 0 || last < first || last - first >= 240000 || last >= total) refuse();
  if (status != 206) refuse();
  const std::int64_t length = last - first + 1;
  // An absent header is an empty optional, which equals no string and is refused.
  if (contentRange !=
      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total))
    refuse();
  if (contentLength != std::to_string(length)) refuse();
  if (contentType != "audio/wav") refuse();
  if (data.size() != static_cast<std::size_t>(length)) refuse();
  return data;
}

}  // namespace norvale
