#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Task.h"

namespace norvale {

using SettingsQuery = std::vector<std::pair<std::string, std::string>>;

// The service request a settings section is given: (path under "/v1/",
// method, JSON body, idempotency key, query) -> the reply's JSON object.
// Throws HTTPFailure for a refusal and the session's failures otherwise.
using SettingsServiceCall = std::function<Task<nlohmann::json>(
    std::string path, std::string method, std::optional<nlohmann::json> body,
    std::optional<std::string> key, SettingsQuery query)>;

}  // namespace norvale
