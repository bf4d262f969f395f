#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvale {

// One reply of the session client's binary transport (transcript audio
// ranges): the body bytes, the status and, on a 2xx reply, the
// "Content-Range", "Content-Length" and "Content-Type" header values (each
// absent when the reply had none, and always absent for other statuses,
// whose `data` is the reduced error body). A plain value of untrusted bytes:
// the caller checks it against the range it asked for.
struct NativeBinaryResponse {
  std::string data;
  int status = 0;
  std::optional<std::string> contentRange;
  std::optional<std::string> contentLength;
  std::optional<std::string> contentType;

  // The body, when this is exactly the 206 reply to the range `first` ...
  // `last` (at most 240000 bytes) of a file of `total` bytes: the exact
  // Content-Range, Content-Length and "audio/wav", and that many bytes.
  // Throws TranscriptPlaybackFailure(responseInvalid).
  std::string validateTranscriptRange(std::int64_t first, std::int64_t last,
                                      std::int64_t total) const;

  bool operator==(const NativeBinaryResponse&) const = default;
};

}  // namespace norvale
