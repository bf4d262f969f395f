#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Task.h"

namespace norvale {

// The query of a service request: name and value pairs, in order.
using ServiceQuery = std::vector<std::pair<std::string, std::string>>;

// One request to the service as a feature's rules make it: the path, the
// method, the JSON body if any, the idempotency key if any and the query.
// The composition root binds it to the signed-in session, tests to a
// scripted service. Resolves to the reply's JSON; throws HTTPFailure for a
// refusal and the session's or transport's failures otherwise.
using ServiceCall = std::function<Task<nlohmann::json>(
    std::string path, std::string method, std::optional<nlohmann::json> body,
    std::optional<std::string> key, ServiceQuery query)>;

}  // namespace norvale
