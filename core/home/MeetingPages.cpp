/*
 * Copies a renamed note's title into the matching list items. The whole record is checked before
 * the loop starts, so a refused one leaves the list untouched.
 */
#include "core/home/MeetingPages.h"

#include "strict-json/BridgeValues.h"

namespace norvale {

namespace {

// The pointer aims into `object` and lasts only as long as that string does.
const std::string* text(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

}  // namespace

bool MeetingPages::updateVisibleTitle(const nlohmann::json& note) {
  const std::string* id = text(note, "id");
  const std::string* workspace = text(note, "workspace_id");
  const std::string* title = text(note, "title");
  if (id == nullptr || workspace == nullptr || title == nullptr ||
      !integer(member(note, "version"), 1, kMaxSafeInteger)) {
    return false;
  }
  bool changed = false;
  for (nlohmann::json& item : items) {
    // An item without text ids is skipped and does not stop the update; the same id in another
    // workspace is no match.
    const std::string* itemID = text(item, "id");
    const std::string* itemWorkspace = text(item, "workspace_id");
    if (itemID == nullptr || *itemID != *id || itemWorkspace == nullptr ||
        *itemWorkspace != *workspace) {
      continue;
    }
    item["title"] = *title;
    changed = true;
  }
  return changed;
}

}  // namespace norvale
