#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// What a navigation away from a note holds while the editor's input release
// is unfinished: the session, the id of the hold the page confirmed and the
// page's local revision when the receipt was made. A plain value.
struct RecoveryDepartureReceipt {
  std::string session;
  std::string holdID;
  std::int64_t localRevision = 0;

  bool operator==(const RecoveryDepartureReceipt&) const = default;
};

}  // namespace norvale
