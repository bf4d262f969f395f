#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "features/local-backend/records/LocalBackendDescriptor.h"
#include "features/local-backend/records/LocalBackendVerifiedInstallation.h"

namespace norvale {

inline constexpr const char* kInstallationIDForTesting = "11111111-2222-4333-8444-555555555555";
inline constexpr const char* kWorkspaceIDForTesting = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// A descriptor document that passes every rule of this build, as an object
// a test can change before writing it out.
nlohmann::json descriptorJSONForTesting();
// Its compact text.
std::string descriptorTextForTesting(const nlohmann::json& document = descriptorJSONForTesting());
// The installation of that descriptor (or of `document`), taken as verified.
LocalBackendVerifiedInstallation installationForTesting(
    const nlohmann::json& document = descriptorJSONForTesting());

}  // namespace norvale
