#pragma once

#include <variant>

#include "features/local-backend/records/LocalBackendOperationSnapshot.h"

namespace norvale {

// The journal's answer to a reservation: it already holds this operation
// (existing), another operation holds the runtime (occupied), or the new
// attempt was recorded and may run (reserved). A value; any thread.
struct LocalBackendReservation {
  struct Existing {
    LocalBackendOperationSnapshot snapshot;
  };
  struct Occupied {
    LocalBackendOperationSnapshot snapshot;
  };
  struct Reserved {};

  std::variant<Existing, Occupied, Reserved> value;
};

}  // namespace norvale
