/*
 * Checks the JSON exchanged with the page: whether a command's payload can be read and whether a
 * published folder slot is well formed. The helpers each test one kind of record and rely on the
 * order of their conditions, since a member is used only after its presence and type are
 * established. FolderWire::state combines them: it settles the set of keys, hands the optional
 * sub-states to their own rules, then checks the base record and the links between its parts.
 * Apart from the two action sets, built once and then only read, no state is kept between calls.
 */
#include "features/folders/rules/FolderWire.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "base/json/BridgeValues.h"
#include "base/text/KnownTimeZone.h"
#include "base/text/UnicodeText.h"
#include "features/folders/rules/FolderCommands.h"
#include "features/folders/rules/FolderDeletionWire.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/folders/rules/FolderHierarchyWire.h"
#include "features/folders/rules/FolderWireValues.h"

namespace norvale {

namespace {

using nlohmann::json;

using folders::counter;

using folders::flag;
using folders::isTrue;
using folders::word;

bool uuidText(const json* value) {
  return BridgeValues::uuid(value);
}

// Every element is an object with a string "id", no two alike.
bool uniqueIDs(const json& array) {
  // The views point into the array's own strings, so no id is copied. Sorting puts equal ids side
  // by side, where one pass finds them; an empty array passes.
  std::vector<std::string_view> seen;
  seen.reserve(array.size());
  for (const json& element : array) {
    const std::string* id = stringAt(element, "id");
    if (id == nullptr) return false;
    seen.push_back(*id);
  }
  std::sort(seen.begin(), seen.end());
  return std::adjacent_find(seen.begin(), seen.end()) == seen.end();
}

// The maximum itself is allowed. Callers run this before they look up members, so that each
// element is known to be an object.
bool objectArray(const json* value, std::size_t maximum) {
  if (value == nullptr || !value->is_array() || value->size() > maximum) return false;
  for (const json& element : *value) {
    if (!element.is_object()) return false;
  }
  return true;
}

// keys() comes first because the later lookups are dereferenced without a null test. Icon and
// description may be null but not absent.
bool folderItem(const json& item) {
  const auto at = [&](std::string_view key) { return member(item, key); };
  return keys(item, {"id", "name", "icon", "description", "version", "canRename", "canAdd",
                     "canRemove"}) &&
         uuidText(at("id")) && BridgeValues::text(at("name"), 100, true) &&
         !FolderHTTP::trim(at("name")->get_ref<const std::string&>()).empty() &&
         (at("icon")->is_null() || BridgeValues::text(at("icon"), 100, true)) &&
         (at("description")->is_null() || BridgeValues::text(at("description"), 2000, true)) &&
         counter(at("version")) && flag(at("canRename")) && flag(at("canAdd")) &&
         flag(at("canRemove"));
}

// An explicit null is a valid date value, a missing member is not. The length limit applies before
// the text is parsed.
bool dateText(const json* value) {
  if (value == nullptr) return false;
  if (value->is_null()) return true;
  return BridgeValues::text(value, 64, true) && BridgeValues::date(*value).has_value();
}

// knownZone is both input and output, and empty means that none has been found yet. Only the last
// zone is kept: zones A, A, B, A need three lookups, one for each change. The value must already
// be known to be a string.
bool zoneKnown(const json& zone, std::string& knownZone) {
  const std::string& name = zone.get_ref<const std::string&>();
  if (!knownZone.empty() && name == knownZone) return true;
  if (!knownTimeZone(name)) return false;
  knownZone = name;
  return true;
}

// The notes of one slot mostly share a time zone: the last one found known
// is not looked up again.
bool noteRecord(const json& note, std::string& knownZone) {
  // Details are optional but not partial: if the member is there, all four of its entries are
  // required.
  const bool withDetails = note.contains("details");
  const bool keySet = withDetails ? keys(note, {"id", "title", "canRemove", "details"})
                                  : keys(note, {"id", "title", "canRemove"});
  if (!keySet || !uuidText(member(note, "id")) ||
      !BridgeValues::text(member(note, "title"), 1000, true) || !flag(member(note, "canRemove"))) {
    return false;
  }
  if (!withDetails) return true;
  const json& details = note["details"];
  const auto at = [&](std::string_view key) { return member(details, key); };
  return keys(details, {"occurredAt", "createdAt", "timezone", "author"}) &&
         dateText(at("occurredAt")) && dateText(at("createdAt")) &&
         BridgeValues::text(at("timezone"), 100, true) && zoneKnown(*at("timezone"), knownZone) &&
         BridgeValues::text(at("author"), 200, true);
}

// The draft name may have 200 characters although a folder's name may have only 100, so an
// overlong name can still be shown while it is being edited; savableName refuses it on saving.
bool draftRecord(const json* draft) {
  if (draft == nullptr) return false;
  const auto at = [&](std::string_view key) { return member(*draft, key); };
  return keys(*draft, {"name", "icon", "description", "composing", "revision"}) &&
         BridgeValues::text(at("name"), 200, true) && BridgeValues::text(at("icon"), 100, true) &&
         BridgeValues::text(at("description"), 2000, true) && flag(at("composing")) &&
         counter(at("revision"));
}

// An unreadable item rejects the whole record. The ids are compared last, when each item is known
// to have one.
bool candidatesRecord(const json* candidates) {
  if (candidates == nullptr) return false;
  const auto at = [&](std::string_view key) { return member(*candidates, key); };
  if (!keys(*candidates, {"query", "items", "loading", "hasNext", "hasPrevious", "message"}) ||
      !BridgeValues::text(at("query"), 200, true) ||
      !BridgeValues::text(at("message"), 2000, true) || !flag(at("loading")) ||
      !flag(at("hasNext")) || !flag(at("hasPrevious")) || !objectArray(at("items"), 100)) {
    return false;
  }
  for (const json& item : *at("items")) {
    if (!keys(item, {"id", "label", "isMember"}) || !uuidText(member(item, "id")) ||
        !BridgeValues::text(member(item, "label"), 1000, true) || !flag(member(item, "isMember"))) {
      return false;
    }
  }
  return uniqueIDs(*at("items"));
}

// Each ticked id must be offered among the candidates and not yet be a member, and no id may occur
// twice. The candidates must have passed candidatesRecord first, because their members are read
// here without a test.
bool selectedRecord(const json* selected, const json& candidates) {
  if (selected == nullptr || !selected->is_array() || selected->size() > 100) return false;
  std::set<std::string_view> seen;
  for (const json& id : *selected) {
    if (!id.is_string() || !seen.insert(id.get_ref<const std::string&>()).second) return false;
    const bool offered = std::any_of(
        candidates["items"].begin(), candidates["items"].end(),
        [&](const json& item) { return item["id"] == id && item["isMember"] == false; });
    if (!offered) return false;
  }
  return true;
}

// The pending record; the deletion and hierarchy sub-states each add the
// phases and kinds of their own changes.
bool pendingRecord(const json* pending, bool deletion, bool hierarchy) {
  if (pending == nullptr) return false;
  const auto at = [&](std::string_view key) { return member(*pending, key); };
  if (!keys(*pending, {"phase", "kind", "completed", "total", "message"})) return false;
  // ACK_REFRESH belongs to the hierarchy alone; a slot without that sub-state is refused if it
  // reports the phase.
  if (!oneOf(at("phase"), {"IDLE", "SAVING", "UNKNOWN", "CONFLICT"}) &&
      !(hierarchy && word(at("phase"), "ACK_REFRESH"))) {
    return false;
  }
  if (!oneOf(at("kind"), {"NONE", "BOOTSTRAP", "CREATE", "RENAME", "ADD", "REMOVE"}) &&
      !(deletion && oneOf(at("kind"), {"DELETE_PREVIEW", "DELETE"})) &&
      !(hierarchy && oneOf(at("kind"), {"CREATE_CHILD", "MOVE_PREVIEW", "MOVE", "SETTINGS_RENAME",
                                        "UPDATE_METADATA"}))) {
    return false;
  }
  const std::optional<std::int64_t> completed = integer(at("completed"), 0, kMaxSafeInteger);
  const std::optional<std::int64_t> total = integer(at("total"), 0, kMaxSafeInteger);
  // Progress cannot exceed its total: 0 of 0 and 1 of 2 pass, 2 of 1 does not. Comparing the two
  // numbers is possible only once both have been read.
  return completed && total && *completed <= *total && *total <= 100 &&
         BridgeValues::text(at("message"), 2000, true);
}

}  // namespace

// The base actions are joined with those of the hierarchy and the deletion on the first call.
// Later calls return the same set, whose transparent comparison allows lookups by string_view.
const std::set<std::string, std::less<>>& FolderWire::actions() {
  static const std::set<std::string, std::less<>> set = [] {
    std::set<std::string, std::less<>> all = {
        "OPEN_FOLDERS",        "NEW_FOLDER",         "OPEN_FOLDER",      "RENAME_FOLDER",
        "ADD_FOLDER_NOTES",    "REMOVE_FOLDER_NOTE", "OPEN_FOLDER_NOTE", "FOLDER_DRAFT",
        "FOLDER_COMMIT",       "FOLDER_CLOSE",       "FOLDER_CANCEL",    "FOLDER_ABANDON",
        "FOLDER_QUERY",        "FOLDER_PAGE",        "FOLDER_SELECT",    "FOLDER_SELECT_PAGE",
        "FOLDER_ADD_SELECTED", "FOLDER_RECONCILE",   "FOLDER_REFRESH",   "FOLDER_MORE_NOTES",
        "FOLDER_CHAT_LAYOUT"};
    all.insert(FolderHierarchyWire::actions().begin(), FolderHierarchyWire::actions().end());
    all.insert(FolderDeletionWire::actions().begin(), FolderDeletionWire::actions().end());
    return all;
  }();
  return set;
}

// A subset of actions(): the commands that act on a particular folder the page names.
const std::set<std::string, std::less<>>& FolderWire::navigationActions() {
  static const std::set<std::string, std::less<>> set = {"OPEN_FOLDER", "RENAME_FOLDER",
                                                         "ADD_FOLDER_NOTES"};
  return set;
}

// A command is valid exactly when its reader accepts the payload; the value read is thrown away.
// The chat layout has a reader of its own, so it is tried first.
bool FolderWire::command(std::string_view action, const json& payload) {
  if (action == FolderChatLayoutPayload::action)
    return FolderChatLayoutPayload::read(payload).has_value();
  return readFolderCommand(action, payload).has_value();
}

bool FolderWire::chatSlot(const json& value) {
  if (!keys(value, {"token", "revision", "height", "mode"})) return false;
  const json& height = value["height"];
  if (!height.is_number()) return false;
  // The number test above is needed because get throws on other types. The height must be above 0
  // and at most 600, so 600 passes and 0 does not.
  const double number = height.get<double>();
  return uuidText(member(value, "token")) && counter(member(value, "revision")) &&
         std::isfinite(number) && number > 0 && number <= 600 &&
         oneOf(member(value, "mode"), {"IDLE", "CONVERSATION"});
}

// Answers for the whole slot at once: a single bad record, an unexpected key or two parts that
// contradict each other make it false. It does not say which rule failed.
bool FolderWire::state(const json& slot) {
  // The slot is read in place: the sub-states of deletions, note paging,
  // the chat and the hierarchy are checked by their own rules, and each
  // widens what the base record allows (a dialog or change of its own kind,
  // rows with their "hierarchy" member) instead of being cut out of a copy.
  if (!slot.is_object()) return false;
  // A null pointer here means that the key is absent. A key present with JSON null gives a valid
  // pointer, and the two cases are told apart below.
  const json* deletion = member(slot, "deletion");
  const json* paging = member(slot, "notesPaging");
  const json* chat = member(slot, "chatSlot");
  const json* hierarchy = member(slot, "hierarchy");
  const json* token = member(slot, "navigationToken");
  const auto at = [&](std::string_view key) { return member(slot, key); };

  static constexpr std::string_view kBase[] = {"epoch",        "revision",   "active",
                                               "loading",      "message",    "canCreate",
                                               "items",        "hasNext",    "hasPrevious",
                                               "currentID",    "notes",      "notesLoading",
                                               "hasMoreNotes", "modal",      "modalRevision",
                                               "draft",        "candidates", "selectedCandidateIDs",
                                               "pending"};
  // The 19 base keys plus the optional ones that are present give the exact size. With a token and
  // a hierarchy that is 21, so one unknown key makes 22 and is refused without searching for it.
  std::size_t expected = std::size(kBase);
  for (const json* optional : {deletion, paging, chat, hierarchy, token}) {
    if (optional != nullptr) ++expected;
  }
  if (slot.size() != expected) return false;
  // Equal size and the presence of each base key together rule out unknown keys. After this loop
  // at() can be dereferenced for any base key.
  for (std::string_view key : kBase) {
    if (at(key) == nullptr) return false;
  }
  const bool active = isTrue(at("active"));

  // Only the presence of the base members is settled at this point, not their types, so the
  // sub-state rules called here cannot take those for granted.
  if (deletion != nullptr &&
      (!deletion->is_object() || !FolderDeletionWire::state(*deletion, slot))) {
    return false;
  }
  // A null value means no paging and asks for nothing more. Real paging needs an active pane with
  // a folder open, and limits the notes to one page of 50 instead of the general 1000.
  if (paging != nullptr && !paging->is_null()) {
    if (!keys(*paging, {"hasPrevious", "canReturnToFirst"}) ||
        !flag(member(*paging, "hasPrevious")) || !flag(member(*paging, "canReturnToFirst")) ||
        !active || !uuidText(at("currentID"))) {
      return false;
    }
    const json* notes = at("notes");
    if (!notes->is_array() || notes->size() > 50) return false;
  }
  // A chat slot likewise exists only beside an open folder in an active pane.
  if (chat != nullptr && !chat->is_null() &&
      (!chatSlot(*chat) || !active || !uuidText(at("currentID")))) {
    return false;
  }
  // The hierarchy's rule checks every row whole, its own member included,
  // and that the open folder is the hierarchy's current one.
  if (hierarchy != nullptr && !FolderHierarchyWire::state(slot)) return false;

  if (token != nullptr && !uuidText(token)) return false;
  if (!counter(at("epoch")) || !counter(at("revision")) || !counter(at("modalRevision"))) {
    return false;
  }
  for (std::string_view key : {"active", "loading", "canCreate", "hasNext", "hasPrevious",
                               "notesLoading", "hasMoreNotes"}) {
    if (!flag(at(key))) return false;
  }
  const json* modal = at("modal");
  // DELETE needs the deletion sub-state, and SETTINGS and MOVE need the hierarchy. A dialog name
  // is therefore refused in a slot that lacks the data the dialog would show.
  if (!BridgeValues::text(at("message"), 2000, true) ||
      (!oneOf(modal, {"NONE", "CREATE", "RENAME", "ADD"}) &&
       !(deletion != nullptr && word(modal, "DELETE")) &&
       !(hierarchy != nullptr && oneOf(modal, {"SETTINGS", "MOVE"})))) {
    return false;
  }
  const json& items = *at("items");
  if (!objectArray(&items, 1000) || !uniqueIDs(items)) return false;
  if (hierarchy == nullptr && !std::all_of(items.begin(), items.end(), folderItem)) return false;
  const json& notes = *at("notes");
  // Shared by all notes of this one call, so a run of notes in the same zone costs a single
  // lookup.
  std::string knownZone;
  if (!objectArray(&notes, 1000) ||
      !std::all_of(notes.begin(), notes.end(),
                   [&](const json& note) { return noteRecord(note, knownZone); }) ||
      !uniqueIDs(notes)) {
    return false;
  }
  const json& currentID = *at("currentID");
  // Under the hierarchy the open folder need not be on the list page.
  if (!currentID.is_null() && hierarchy == nullptr) {
    if (!uuidText(&currentID)) return false;
    const bool listed = std::any_of(items.begin(), items.end(),
                                    [&](const json& item) { return item["id"] == currentID; });
    if (!listed) return false;
  }
  const json& candidates = *at("candidates");
  // The order matters: selectedRecord reads the candidates' items directly and may run only after
  // candidatesRecord has accepted them.
  if (!draftRecord(at("draft")) || !candidatesRecord(&candidates) ||
      !selectedRecord(at("selectedCandidateIDs"), candidates) ||
      !pendingRecord(at("pending"), deletion != nullptr, hierarchy != nullptr)) {
    return false;
  }
  // An inactive slot must carry no leftovers: a draft name of "A" or a single list row is enough
  // to refuse it. The message, the counters and the remaining flags are not compared here.
  if (active) return true;
  const json& draft = *at("draft");
  return items.empty() && notes.empty() && candidates["items"].empty() &&
         at("selectedCandidateIDs")->empty() && currentID.is_null() && word(modal, "NONE") &&
         draft["name"] == "" && draft["icon"] == "" && draft["description"] == "";
}

}  // namespace norvale
