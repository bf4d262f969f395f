#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// The editor's proof that the page let a recovery hold go before the user
// leaves the note: the editor session, the hold's id and the page's local
// revision when the receipt was made. A plain value.
struct RecoveryDepartureReceipt {
  std::string session;
  std::string holdID;
  std::int64_t localRevision = 0;

  bool operator==(const RecoveryDepartureReceipt&) const = default;
};

}  // namespace norvale
