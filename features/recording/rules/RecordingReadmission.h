#pragma once

#include <optional>
#include <string>

#include "base/crypto/UUID.h"

namespace norvale {

// A pending re-admission of a recording in a new capture session: `id` is
// its identity, `localEpoch` the capture epoch that kept running locally
// (none when the sources must be acquired again), `previousSession` the id
// of the lapsed session exactly as its record held it. A plain value.
struct RecordingReadmission {
  crypto::UUID id;
  std::optional<crypto::UUID> localEpoch;
  std::string previousSession;
};

}  // namespace norvale
