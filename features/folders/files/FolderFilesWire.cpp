/*
 * Decides whether JSON values exchanged with the page have the agreed form. Each check of an
 * object first requires its exact set of keys, then tests single values, then the rules between
 * them. state() builds on item(), editor() and text(), while command() and textCommand() look the
 * action up in their own set before handing the payload to its reader. A value of the wrong form
 * gives false, with no reason attached.
 */
#include "features/folders/files/FolderFilesWire.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/folders/files/FolderFilesPayloads.h"

namespace norvale {

namespace {

using nlohmann::json;

// The folder ID must be a UUID, and epoch and revision count from 1, so 0 is refused.
bool commonKeys(const json& payload) {
  return BridgeValues::uuid(member(payload, "folderID")) &&
         BridgeValues::number(member(payload, "epoch"), 1) &&
         BridgeValues::number(member(payload, "revision"), 1);
}

// A null pointer, meaning the key is missing, fails; a JSON null passes; any other value has to
// satisfy the rule, which therefore never receives a null pointer.
bool nullOr(const json* value, const std::function<bool(const json*)>& rule) {
  return value != nullptr && (value->is_null() || rule(value));
}

// An empty key means that the entries are the IDs themselves. For [a, b, a] the third insert
// reports that nothing was added, which ends the check with false; an entry without a string ID
// fails too.
bool uniqueIDs(const json& list, std::string_view key) {
  std::set<std::string> seen;
  for (const json& entry : list) {
    const json* id = key.empty() ? &entry : member(entry, key);
    if (id == nullptr || !id->is_string() || !seen.insert(id->get<std::string>()).second)
      return false;
  }
  return true;
}

// Accepts nine keys, or ten when "conflict" is there, so the key may be left out but no unknown
// one slips in.
bool editor(const json* value) {
  if (value == nullptr || !value->is_object()) return false;
  const json& e = *value;
  const bool withConflict = e.contains("conflict");
  if (withConflict ? !keys(e, {"token", "documentID", "expectedVersion", "draftRevision", "title",
                               "text", "dirty", "composing", "closeRequested", "conflict"})
                   : !keys(e, {"token", "documentID", "expectedVersion", "draftRevision", "title",
                               "text", "dirty", "composing", "closeRequested"})) {
    return false;
  }
  const auto at = [&](std::string_view key) { return member(e, key); };
  // A null documentID stands for a text not yet created, which is why expectedVersion may be 0
  // here while a conflict's currentVersion starts at 1.
  if (!BridgeValues::uuid(at("token")) || !nullOr(at("documentID"), BridgeValues::uuid) ||
      !BridgeValues::number(at("expectedVersion"), 0) ||
      !BridgeValues::number(at("draftRevision"), 1) || !FolderFilesWire::text(at("title"), 200) ||
      !FolderFilesWire::text(at("text"), 100000) || !BridgeValues::boolean(at("dirty")) ||
      !BridgeValues::boolean(at("composing")) || !BridgeValues::boolean(at("closeRequested"))) {
    return false;
  }
  // A null conflict means the same as a missing one; only a real one has its three keys checked.
  if (!withConflict || e["conflict"].is_null()) return true;
  const json& c = e["conflict"];
  return c.is_object() && keys(c, {"currentVersion", "serverTitle", "serverText"}) &&
         BridgeValues::number(member(c, "currentVersion"), 1) &&
         FolderFilesWire::text(member(c, "serverTitle"), 200) &&
         FolderFilesWire::text(member(c, "serverText"), 100000);
}

}  // namespace

// Built on the first call and shared afterwards; the language makes that first initialisation safe
// between threads. std::less<> lets a string_view be looked up without making a string.
const std::set<std::string, std::less<>>& FolderFilesWire::actions() {
  static const std::set<std::string, std::less<>> set = {
      "FILES_OPEN",        "FILES_CLOSE",          "FILES_IMPORT",       "FILES_NEW_TEXT",
      "FILES_REFRESH",     "FILES_RECONCILE",      "FILES_SEARCH",       "FILES_PAGE",
      "FILES_OPEN_SOURCE", "FILES_EDIT_TEXT",      "FILES_DELETE",       "FILES_RETRY",
      "FILES_DOWNLOAD",    "FILES_DELETE_CONFIRM", "FILES_CANCEL_MODAL", "FILES_TEXT_DISCARD",
      "FILES_TEXT_STATUS", "FILES_TEXT_RESOLVE",   "FILES_SELECT",       "FILES_CLEAR_SELECTION"};
  return set;
}

// Shares no entry with actions(), so each of these two commands is refused by command() and each
// screen action by textCommand().
const std::set<std::string, std::less<>>& FolderFilesWire::textActions() {
  static const std::set<std::string, std::less<>> set = {"FILES_TEXT_SAVE", "FILES_TEXT_CLOSE"};
  return set;
}

bool FolderFilesWire::text(const json* value, std::int64_t maximum) {
  // A negative maximum has to be turned away before the casts below, which would make it a huge
  // unsigned limit.
  if (value == nullptr || !value->is_string() || maximum < 0) return false;
  const std::string& text = value->get_ref<const std::string&>();
  // A scalar takes at most 4 bytes in UTF-8, so this drops oversized input before it is decoded.
  // With a maximum of 200, 900 ASCII letters fail here at the 800-byte limit, while 300 pass here
  // and fail the scalar count next.
  if (text.size() > 4 * static_cast<std::size_t>(maximum)) return false;
  std::optional<std::u32string> scalars = unicodeScalars(text);
  if (!scalars || scalars->size() > static_cast<std::size_t>(maximum)) return false;
  for (char32_t c : *scalars) {
    if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0x7F) return false;
  }
  return true;
}

bool FolderFilesWire::item(const json& value) {
  if (!keys(value, {"id", "title", "kind", "version", "revision", "generation", "state",
                    "canManage", "mediaType", "bytes"})) {
    return false;
  }
  const auto at = [&](std::string_view key) { return member(value, key); };
  // version and generation start at 1, but revision may be 0. mediaType and bytes may be null,
  // though their keys must be present.
  return BridgeValues::uuid(at("id")) && text(at("title"), 200) &&
         oneOf(at("kind"), {"FILE", "TEXT"}) && BridgeValues::number(at("version"), 1) &&
         BridgeValues::number(at("generation"), 1) && BridgeValues::number(at("revision"), 0) &&
         oneOf(at("state"), {"UPLOADING", "SCANNING", "PROCESSING", "AVAILABLE", "REJECTED",
                             "FAILED", "DELETED"}) &&
         BridgeValues::boolean(at("canManage")) &&
         nullOr(at("mediaType"),
                [](const json* media) {
                  return oneOf(media, {"application/pdf", "text/plain", "image/jpeg", "image/png"});
                }) &&
         nullOr(at("bytes"), [](const json* bytes) { return BridgeValues::number(bytes, 0); });
}

// Checks the whole slot; an absent or null one is valid. The checks build on each other, so their
// order matters.
bool FolderFilesWire::state(const json* slot) {
  if (slot == nullptr || slot->is_null()) return true;
  const json& s = *slot;
  // Once this passes, all the keys exist. The s["..."] reads below need that, since operator[] on
  // a const json must not be used with a missing key.
  if (!keys(s, {"folderID", "epoch", "revision", "tab", "canManage", "loading", "message", "query",
                "hasNext", "hasPrevious", "items", "selected", "content", "modal", "editor",
                "phase", "modalToken", "selectedDocumentIDs"})) {
    return false;
  }
  const auto at = [&](std::string_view key) { return member(s, key); };
  if (!commonKeys(s) || !oneOf(at("tab"), {"NOTES", "FILES"})) return false;
  for (std::string_view flag : {"canManage", "loading", "hasNext", "hasPrevious"}) {
    if (!BridgeValues::boolean(at(flag))) return false;
  }
  if (!text(at("message"), 2000) || !text(at("query"), 200)) return false;
  const json& items = s["items"];
  if (!items.is_array() || items.size() > 100) return false;
  for (const json& entry : items) {
    if (!item(entry)) return false;
  }
  // Two entries with one ID would leave it open which document a command on that ID means.
  if (!uniqueIDs(items, "id")) return false;
  if (!nullOr(at("selected"), [](const json* value) { return item(*value); })) return false;
  if (!nullOr(at("content"), [](const json* value) { return text(value, 100000); })) return false;
  if (!oneOf(at("modal"), {"NONE", "DETAIL", "TEXT", "DELETE"}) ||
      !oneOf(at("phase"), {"IDLE", "SAVING", "UNKNOWN", "CONFLICT"})) {
    return false;
  }
  const json& chosen = s["selectedDocumentIDs"];
  if (!chosen.is_array() || chosen.size() > 20) return false;
  for (const json& id : chosen) {
    if (!BridgeValues::uuid(&id)) return false;
  }
  if (!uniqueIDs(chosen, "")) return false;
  // get_ref() throws on a value that is not a string; the oneOf() check above has already ruled
  // that out.
  const std::string& modal = s["modal"].get_ref<const std::string&>();
  const json& token = s["modalToken"];
  if (!token.is_null() && !BridgeValues::uuid(&token)) return false;
  // With no modal open, nothing belonging to one may be left over: token, editor, selected
  // document and content must all be null.
  if (modal == "NONE") {
    return token.is_null() && s["editor"].is_null() && s["selected"].is_null() &&
           s["content"].is_null();
  }
  if (token.is_null() || s["tab"] != "FILES") return false;
  // The text modal needs a valid editor and the other two must have none. "selected" and "content"
  // may be filled beside an editor, as they are after a document is read for editing.
  if (modal == "TEXT") return editor(at("editor"));
  return s["editor"].is_null();
}

// The payload is read in full and the result thrown away: only whether it could be read counts
// here.
bool FolderFilesWire::command(std::string_view action, const json& payload) {
  return actions().contains(action) && readFolderFilesCommand(action, payload).has_value();
}

bool FolderFilesWire::textCommand(std::string_view action, const json& payload) {
  return textActions().contains(action) && FolderFilesTextPayload::read(payload).has_value();
}

}  // namespace norvale
