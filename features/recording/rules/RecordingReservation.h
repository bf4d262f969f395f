#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace norvale {

// The prepared request that opens a re-admission's capture session, kept so
// that a retry after a transient failure sends exactly the same request:
// its idempotency key, body, the media origin sent in it and the lease-clock
// time of its first send (the start of the new lease). A plain value.
struct RecordingReservation {
  std::string key;
  nlohmann::json body;
  std::uint64_t originNS = 0;
  std::uint64_t requestSentNS = 0;
};

}  // namespace norvale
