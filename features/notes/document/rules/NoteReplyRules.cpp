/*
 * Compares parsed service JSON with what the caller asked for and answers with an optional, a flag
 * or a plain yes or no. The functions share no state and can be called in any order; a missing key
 * and a value of the wrong type end in the same answer. NoteSaveEnvelope builds its result checks
 * on acceptableNote, passing the base revisions of a save as the minimums.
 */
#include "features/notes/document/rules/NoteReplyRules.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/document/rules/CanonicalNoteContent.h"
#include "features/notes/document/rules/NoteDocumentHelpers.h"

namespace norvale {

namespace {

using nlohmann::json;

using notedocument::textEquals;

// `{"note":` and `}` around the note's own canonical text.
constexpr std::size_t kNoteWrapperBytes = 9;

}  // namespace

std::optional<std::string> NoteReplyRules::acceptedKind(const json& meeting, const json& note,
                                                        std::string_view meetingID,
                                                        std::string_view workspace,
                                                        std::string_view requestedKind,
                                                        bool implicitEntry) {
  std::string kind(requestedKind);
  // With an implicit entry the note names its own kind: requested "RAW" and a note of "ENHANCED"
  // gives "ENHANCED", while an explicit entry gives none. A note kind that is not text leaves the
  // requested one in place, and the last comparison below then fails.
  if (implicitEntry) {
    const json* noteKind = member(note, "kind");
    if (noteKind != nullptr && noteKind->is_string()) kind = noteKind->get<std::string>();
  }
  if (kind != "RAW" && kind != "ENHANCED") return std::nullopt;
  if (!textEquals(member(meeting, "id"), meetingID)) return std::nullopt;
  if (!textEquals(member(meeting, "workspace_id"), workspace)) return std::nullopt;
  if (!textEquals(member(note, "meeting_id"), meetingID)) return std::nullopt;
  if (!textEquals(member(note, "kind"), kind)) return std::nullopt;
  return kind;
}

NoteReplyRules::Flag NoteReplyRules::editNote(const json* meeting) {
  if (meeting == nullptr) return Flag::absent;
  const json* access = member(*meeting, "effective_access");
  const json* edit =
      access != nullptr && access->is_object() ? member(*access, "edit_note") : nullptr;
  // Absent is kept apart from isFalse so that a caller can tell an unstated right from a denied
  // one.
  if (edit == nullptr || !edit->is_boolean()) return Flag::absent;
  return edit->get<bool>() ? Flag::isTrue : Flag::isFalse;
}

std::optional<std::int64_t> NoteReplyRules::version(const json& meeting) {
  return integer(member(meeting, "version"), 0, kMaxSafeInteger);
}

std::optional<std::int64_t> NoteReplyRules::revision(const json& note) {
  return integer(member(note, "revision"), 0, kMaxSafeInteger);
}

bool NoteReplyRules::acceptableNote(const json& note, std::string_view meetingID,
                                    std::string_view kind, std::int64_t minimumRevision,
                                    std::int64_t minimumOrderVersion) {
  if (!keys(note, {"meeting_id", "kind", "revision", "order_version", "blocks",
                   "origin_annotations", "evidence_links"})) {
    return false;
  }
  const std::optional<std::int64_t> revision =
      integer(member(note, "revision"), 0, kMaxSafeInteger);
  if (!revision || *revision < minimumRevision) return false;
  const std::optional<std::int64_t> order =
      integer(member(note, "order_version"), 0, kMaxSafeInteger);
  if (!order || *order < minimumOrderVersion) return false;
  try {
    // The limit covers the wrapped note, so the note's own text may take at most 25,165,824 - 9 =
    // 25,165,815 bytes.
    if (canonicalJSONData(note).size() + kNoteWrapperBytes > kResultLimit) return false;
    // Called for its exceptions alone; its return value is dropped, so a note without content
    // still passes.
    CanonicalNoteContent::meaningful(note, meetingID, kind);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::pair<NoteReplyRules::TitleReply, std::optional<NoteReplyRules::Title>>
NoteReplyRules::titleReply(const json& reply, std::string_view noteID, std::string_view workspace) {
  const json* title = member(reply, "title");
  // The lowest title version is 1, while version() above also takes 0.
  const std::optional<std::int64_t> version = integer(member(reply, "version"), 1, kMaxSafeInteger);
  if (!textEquals(member(reply, "id"), noteID) ||
      !textEquals(member(reply, "workspace_id"), workspace) || title == nullptr ||
      !title->is_string() || !version) {
    return {TitleReply::invalid, std::nullopt};
  }
  // Looked at only after identity and shape have passed: a reply for another id with "can_manage"
  // false is invalid, not manageForbidden.
  const json* manage = member(reply, "can_manage");
  if (manage == nullptr || !manage->is_boolean() || !manage->get<bool>()) {
    return {TitleReply::manageForbidden, std::nullopt};
  }
  return {TitleReply::ok, Title{title->get<std::string>(), *version}};
}

}  // namespace norvale
