#pragma once

#include <cstdint>

#include "base/crypto/UUID.h"
#include "features/meetings/activity/MeetingActivitySourceKind.h"

namespace norvale {

// One offer to record a detected meeting. Times are nanoseconds of the
// monotonic clock, which stands still while the machine sleeps. Plain value.
struct MeetingActivityInvitation {
  static constexpr std::uint64_t lifetimeNanoseconds = 30'000'000'000;

  crypto::UUID token;  // the offer is accepted or matched by it
  MeetingActivitySourceKind source;
  std::uint64_t createdAt = 0;

  // From createdAt for just under 30 s; a clock before createdAt is not current.
  bool current(std::uint64_t now) const {
    return now >= createdAt && now - createdAt < lifetimeNanoseconds;
  }

  bool operator==(const MeetingActivityInvitation&) const = default;
};

}  // namespace norvale
