#pragma once

#include <string_view>

namespace norvale {

// The playback target the service grants for playing a transcript back. So
// far only the format rule of its token, which travels as the header
// "X-Transcript-Playback-Target" of every audio range request.
class TranscriptPlaybackTarget {
 public:
  TranscriptPlaybackTarget() = delete;

  // True only for 45 to 4096 bytes of two non-empty segments joined by one
  // ".", each canonical unpadded base64url (it decodes and re-encodes to the
  // same text), the second 43 characters long (32 bytes). Untrusted input;
  // never throws.
  static bool canonicalToken(std::string_view token);
};

}  // namespace norvale
