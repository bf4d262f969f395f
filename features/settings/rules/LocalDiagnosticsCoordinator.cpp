#include "features/settings/rules/LocalDiagnosticsCoordinator.h"

#include <nlohmann/json.hpp>

namespace norvale {

nlohmann::json LocalDiagnosticsCoordinator::empty() {
  return {{"phase", "EMPTY"}, {"report", nullptr}, {"message", ""}};
}

}  // namespace norvale
