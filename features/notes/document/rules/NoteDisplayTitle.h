#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// The title shown for a note: its "title" exactly as stored when it holds
// anything besides white space and line breaks, else "無題のノート". Pure.
std::string displayTitle(const nlohmann::json& metadata);

}  // namespace norvale
