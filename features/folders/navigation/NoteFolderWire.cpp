/*
 * Checks panel commands and state slots against fixed format rules and answers with a plain yes or
 * no. command() looks the action up and hands the payload to the reader for that action; state()
 * first requires the exact key set, then checks single values, then the rules that tie them
 * together. That order matters, because the later steps dereference members without testing for
 * null.
 */
#include "features/folders/navigation/NoteFolderWire.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/bridge/ShellPayload.h"
#include "base/json/BridgeValues.h"
#include "features/folders/navigation/NoteFolderCommands.h"

namespace norvale {

namespace {

using nlohmann::json;

constexpr std::int64_t kMaxNotes = 1000;
constexpr std::size_t kMaxItems = 100;

bool item(const json& entry) {
  return keys(entry, {"token", "label"}) && BridgeValues::uuid(member(entry, "token")) &&
         BridgeValues::text(member(entry, "label"), 200, true);
}

}  // namespace

const std::set<std::string, std::less<>>& NoteFolderWire::opening() {
  static const std::set<std::string, std::less<>> set = {"ADD_SELECTED_TO_FOLDER",
                                                         "CREATE_SELECTED_FOLDER"};
  return set;
}

const std::set<std::string, std::less<>>& NoteFolderWire::actions() {
  static const std::set<std::string, std::less<>> set = {
      "ADD_SELECTED_TO_FOLDER", "CREATE_SELECTED_FOLDER", "NOTE_FOLDER_CLOSE",
      "NOTE_FOLDER_RETRY",      "NOTE_FOLDER_RECONCILE",  "NOTE_FOLDER_MODE",
      "NOTE_FOLDER_PAGE",       "NOTE_FOLDER_CHOOSE",     "NOTE_FOLDER_CREATE"};
  return set;
}

// The set lookup comes first because the last return accepts whatever action reaches it. Five
// actions end there, the two opening ones plus close, retry and reconcile, and carry only epoch
// and revision.
bool NoteFolderWire::command(std::string_view action, const json& payload) {
  if (!actions().contains(action)) return false;
  if (action == "NOTE_FOLDER_MODE") return NoteFolderModePayload::read(payload).has_value();
  if (action == "NOTE_FOLDER_PAGE") return NoteFolderPagePayload::read(payload).has_value();
  if (action == "NOTE_FOLDER_CHOOSE") return NoteFolderChoicePayload::read(payload).has_value();
  if (action == "NOTE_FOLDER_CREATE") return NoteFolderCreatePayload::read(payload).has_value();
  return EpochRevisionPayload::read(payload).has_value();
}

bool NoteFolderWire::state(const json* value) {
  if (value == nullptr || value->is_null()) return true;
  if (!keys(*value, {"epoch", "revision", "mode", "phase", "count", "total", "completed", "message",
                     "hasNext", "hasPrevious", "items"})) {
    return false;
  }
  const auto at = [&](std::string_view key) { return member(*value, key); };
  if (!BridgeValues::number(at("epoch"), 1) || !BridgeValues::number(at("revision"), 1) ||
      !oneOf(at("mode"), {"PICKER", "CREATE"}) ||
      !oneOf(at("phase"), {"LOADING", "READY", "SAVING", "UNKNOWN", "REFRESH", "ERROR", "DONE"})) {
    return false;
  }
  const auto count = integer(at("count"), 1, kMaxNotes);
  // A bad count narrows the range to 0..0 here and is rejected on the next line.
  const auto completed = integer(at("completed"), 0, count.value_or(0));
  if (!count || integer(at("total"), 0, kMaxNotes) != count || !completed) return false;
  if (!BridgeValues::text(at("message"), 1000, true) || !BridgeValues::boolean(at("hasNext")) ||
      !BridgeValues::boolean(at("hasPrevious"))) {
    return false;
  }
  const json* items = at("items");
  if (!items->is_array() || items->size() > kMaxItems) return false;
  // DONE requires all notes finished: 1 of 3 fails, 3 of 3 passes.
  if (*at("phase") == "DONE" && *completed != *count) return false;
  std::set<std::string, std::less<>> tokens;
  for (const json& entry : *items) {
    if (!item(entry)) return false;
    tokens.insert(entry["token"].get<std::string>());
  }
  // A repeated token collapses in the set: two items sharing one token give 1 against 2 and fail.
  return tokens.size() == items->size();
}

}  // namespace norvale
