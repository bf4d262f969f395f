#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/crypto/UUID.h"

namespace norvale {

// The record of one session's spool ("manifest.json"): whose audio it holds,
// until when the service lets it stay, whether that is final, and the scope it
// is bound to (absent only in spools written before binding existed). An
// immutable value; any thread.
struct RetainedSpoolManifest {
  static constexpr std::size_t maximumBytes = 16384;

  crypto::UUID sessionID;
  double expiresAt;  // seconds since 2001-01-01T00:00:00Z
  bool finalized;
  std::optional<std::string> scopeHash;

  // Compact JSON, the session id upper-case.
  std::string encode() const;
  // Throws AudioCaptureFailure(spoolFailure) for anything that is not such a
  // record: not JSON, a missing key (but "scopeHash"), a value of the wrong
  // type. Unknown keys are ignored.
  static RetainedSpoolManifest decode(std::span<const std::uint8_t> bytes);

  bool operator==(const RetainedSpoolManifest&) const = default;
};

}  // namespace norvale
