#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

// One home list item from one note record as the service returned it:
// exactly "id", "title", "subtitle", "occurredAt", "createdAt", "timezone",
// "author", "canManage" (true only for a genuine true "can_manage"). A note without a string "id"
// gives none. `userID` is the signed-in user's id ("自分" marks the user's own notes). Pure; the
// record is untrusted service data.
std::optional<nlohmann::json> homeListItem(const nlohmann::json& note, const std::string& userID);

// The "meetings" array: the items of `notes` in order, notes without an id
// left out.
nlohmann::json homeListItems(const std::vector<nlohmann::json>& notes, const std::string& userID);

}  // namespace norvale
