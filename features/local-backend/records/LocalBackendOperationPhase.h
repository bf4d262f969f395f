#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace norvale {

// The state of the one start operation the helper agent tracks. Values; any thread.
enum class LocalBackendOperationPhase {
  idle,
  starting,
  readyOwned,
  unknown,
  updateRequired,
  recoveryRequired,
  failed,
};

inline constexpr std::array<LocalBackendOperationPhase, 7> kAllLocalBackendOperationPhases = {
    LocalBackendOperationPhase::idle,           LocalBackendOperationPhase::starting,
    LocalBackendOperationPhase::readyOwned,     LocalBackendOperationPhase::unknown,
    LocalBackendOperationPhase::updateRequired, LocalBackendOperationPhase::recoveryRequired,
    LocalBackendOperationPhase::failed};

// "IDLE", "STARTING", "READY_OWNED", "UNKNOWN", "UPDATE_REQUIRED",
// "RECOVERY_REQUIRED", "FAILED".
std::string_view rawValue(LocalBackendOperationPhase phase);
std::optional<LocalBackendOperationPhase> localBackendOperationPhase(std::string_view raw);

}  // namespace norvale
