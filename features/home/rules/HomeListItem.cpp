/*
 * Turns the service's note objects into the flat items of the home list. Only a string id is
 * required: an unusable date becomes null and an unusable author an empty text, so one bad field
 * does not cost the row.
 */
#include "features/home/rules/HomeListItem.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/home/rules/NoteDatePresentation.h"
#include "features/notes/document/rules/NoteDisplayTitle.h"

namespace norvale {

namespace {

using nlohmann::json;

// Only a genuine true: the service's word that the note may be managed.
bool isTrue(const json* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

constexpr std::size_t kAuthorLimit = 200;

json dateOrNull(const json* value) {
  if (value != nullptr && BridgeValues::date(*value)) return *value;
  return nullptr;
}

std::string author(const json& note, const std::string& userID) {
  const json* author = member(note, "author");
  if (author == nullptr || !author->is_object()) return {};
  const json* user = member(*author, "user_id");
  // Compared before the name is looked at, so the user's own notes say 自分 even without a display
  // name. An empty userID matches nobody, not even an empty user_id.
  if (!userID.empty() && user != nullptr && user->is_string() &&
      user->get_ref<const std::string&>() == userID) {
    return "自分";
  }
  const json* name = member(*author, "display_name");
  if (name == nullptr || !name->is_string()) return {};
  return graphemePrefix(name->get_ref<const std::string&>(), kAuthorLimit);
}

}  // namespace

std::optional<json> homeListItem(const json& note, const std::string& userID) {
  if (!note.is_object()) return std::nullopt;
  const json* id = member(note, "id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return json{{"id", *id},
              {"title", displayTitle(note)},
              {"subtitle", NoteDatePresentation::caption(note)},
              {"occurredAt", dateOrNull(member(note, "occurred_at"))},
              {"createdAt", dateOrNull(member(note, "created_at"))},
              {"timezone", NoteDatePresentation::timeZone(note)},
              {"author", author(note, userID)},
              {"canManage", isTrue(member(note, "can_manage"))}};
}

json homeListItems(const std::vector<json>& notes, const std::string& userID) {
  json items = json::array();
  for (const json& note : notes) {
    // Notes without a usable id are skipped, so the result can be shorter than `notes` but keeps
    // its order; no notes give an empty array, not null.
    if (std::optional<json> item = homeListItem(note, userID)) items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace norvale
