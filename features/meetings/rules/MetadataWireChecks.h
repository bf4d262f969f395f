#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

inline constexpr std::string_view kMetadataScheme = "norvale-jp-metadata";
inline constexpr std::string_view kMetadataPageURL = "norvale-jp-metadata://bundle/index.html";

// The metadata page's own URL: "norvale-jp-metadata://bundle/index.html"
// exactly, or with `resource` also its style sheet "/metadata.css"; no port,
// query, fragment or user.
bool metadataURL(const std::optional<std::string_view>& url, bool resource);

// The five-key fields object the page sends with SAVE; returned unchanged.
// Throws BridgeFailure(badFrame) when it breaks a rule.
const nlohmann::json& metadataFields(const nlohmann::json& fields);
// The attendee labels of a SAVE_ATTENDEES payload, exactly as sent. Throws
// BridgeFailure(badFrame) when it breaks a rule.
std::vector<std::string> metadataAttendeeFields(const nlohmann::json& fields);

}  // namespace norvale
