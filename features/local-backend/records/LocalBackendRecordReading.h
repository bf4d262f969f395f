#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>

namespace norvale {

// Throws LocalBackendCoreFailure(invalidPayload) unless `object` is a JSON
// object whose key set equals `keys` exactly. Shared by the record decoders.
void requireKeySet(const nlohmann::json& object, const std::set<std::string, std::less<>>& keys);

}  // namespace norvale
