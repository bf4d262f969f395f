/*
 * Turns operation phases into their wire names and back, with one switch serving both directions
 * so that the two cannot drift apart.
 */
#include "features/local-backend/records/LocalBackendOperationPhase.h"

namespace norvale {

std::string_view rawValue(LocalBackendOperationPhase phase) {
  switch (phase) {
    case LocalBackendOperationPhase::idle:
      return "IDLE";
    case LocalBackendOperationPhase::starting:
      return "STARTING";
    case LocalBackendOperationPhase::readyOwned:
      return "READY_OWNED";
    case LocalBackendOperationPhase::unknown:
      return "UNKNOWN";
    case LocalBackendOperationPhase::updateRequired:
      return "UPDATE_REQUIRED";
    case LocalBackendOperationPhase::recoveryRequired:
      return "RECOVERY_REQUIRED";
    case LocalBackendOperationPhase::failed:
      return "FAILED";
  }
  // Reached only by a value outside the enumerators.
  return "IDLE";
}

// The match is exact and case-sensitive: "FAILED" gives failed, "failed" gives nullopt. A phase
// absent from the array could be written but not read.
std::optional<LocalBackendOperationPhase> localBackendOperationPhase(std::string_view raw) {
  for (LocalBackendOperationPhase phase : kAllLocalBackendOperationPhases)
    if (rawValue(phase) == raw) return phase;
  return std::nullopt;
}

}  // namespace norvale
