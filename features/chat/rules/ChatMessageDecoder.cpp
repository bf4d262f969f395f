/*
 * Builds a new record from checked fields instead of passing the raw message on, so keys it does
 * not know never reach the pane. message() judges one message by itself. validateLoadedPairs()
 * then compares the decoded records of a page, and relies on the "requestMessageId" that message()
 * writes for folder chats. Both report a broken rule by throwing, so a caller gets a whole record
 * or none.
 */
#include "features/chat/rules/ChatMessageDecoder.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/json/BridgeValues.h"
#include "features/chat/rules/ChatWireChecks.h"
#include "features/folders/files/FolderDocumentCitation.h"
#include "features/notes/rewrite/NoteRewriteWire.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

[[noreturn]] void malformed() {
  throw HTTPFailure(0);
}

// get_ref throws the JSON library's own error for anything but a string, so callers check the
// value first.
const std::string& text(const json& value) {
  return value.get_ref<const std::string&>();
}

}  // namespace

json ChatMessageDecoder::message(const json& raw, bool folder, bool noteRewrite) {
  if (!raw.is_object()) malformed();
  const json* id = member(raw, "id");
  if (!chatUUID(id)) malformed();
  const json* role = member(raw, "role");
  if (!oneOf(role, {"USER", "ASSISTANT"})) malformed();
  const json* state = member(raw, "state");
  if (!oneOf(state,
             {"PENDING", "VISIBLE", "CANCELED", "FAILED", "ACCESS_INVALIDATED", "SOURCE_DELETED"}))
    malformed();
  // CANCELED is not among these: a stopped answer keeps the text it had reached.
  const bool hidden = oneOf(state, {"FAILED", "ACCESS_INVALIDATED", "SOURCE_DELETED"});
  const auto revision = integer(member(raw, "content_revision"), 1, kMaxSafeInteger);
  if (!revision) malformed();
  const json* body = member(raw, "body");
  // The key must be there even when there is no text: null is accepted, a missing body is not.
  if (body == nullptr || !(body->is_null() || chatText(body, 100000))) malformed();

  const json* citations = member(raw, "citations");
  if (citations == nullptr || !citations->is_array() || citations->size() > 1000) malformed();
  json citationEntries = json::array();
  for (std::size_t i = 0; i < citations->size(); ++i) {
    const json& citation = (*citations)[i];
    if (!citation.is_object() || !chatUUID(member(citation, "id"))) malformed();
    // Counted from the place in the raw list, before anything is skipped. If the first of two
    // citations is dropped, the other is still number 2.
    const std::string number = " " + std::to_string(i + 1);
    if (oneOf(member(citation, "kind"), {"FOLDER_DOCUMENT"})) {
      // Checked even when hidden: a malformed one fails the message.
      const FolderDocumentCitation document(citation);
      if (!hidden)
        citationEntries.push_back({{"id", citation["id"]}, {"label", document.label() + number}});
      continue;
    }
    // An ordinary citation without a state is skipped too. Folder documents never get here, so a
    // STALE one keeps its entry.
    if (hidden || !oneOf(member(citation, "state"), {"AVAILABLE"})) continue;
    citationEntries.push_back({{"id", citation["id"]}, {"label", "参照元" + number}});
  }

  json attachmentEntries = json::array();
  // A message may lack this key, but an explicit null is found as a value that is no array and is
  // refused.
  if (const json* attachments = member(raw, "attachments")) {
    if (!attachments->is_array() || attachments->size() > 20) malformed();
    for (const json& attachment : *attachments) {
      if (!attachment.is_object() || !chatUUID(member(attachment, "id"))) malformed();
      const json* name = member(attachment, "name");
      if (!chatText(name, 200) || text(*name).empty()) malformed();
      const json* mediaType = member(attachment, "media_type");
      if (!oneOf(mediaType, {"application/pdf", "text/plain", "image/png", "image/jpeg"}))
        malformed();
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      const bool image = text(*mediaType).rfind("image/", 0) == 0;
      attachmentEntries.push_back(
          {{"id", attachment["id"]}, {"name", *name}, {"kind", image ? "IMAGE" : "FILE"}});
    }
  }

  const bool canceled = text(*state) == "CANCELED";
  const bool assistant = text(*role) == "ASSISTANT";
  // Outside folder chats a CANCELED message of either role gets USER_STOP. In a folder chat only
  // an answer does, and the reason checked further down replaces it; a canceled question keeps
  // null.
  json record = {
      {"attachments", hidden ? json::array() : attachmentEntries},
      {"id", *id},
      {"role", *role},
      {"state", *state},
      {"body", hidden ? json(nullptr) : *body},
      {"contentRevision", *revision},
      {"stopReason", canceled && (!folder || assistant) ? json("USER_STOP") : json(nullptr)},
      {"citations", citationEntries},
  };
  // An answer of the note's chat may propose to rewrite the note: the
  // proposal must be whole, and it needs the answer's text beside it.
  if (noteRewrite && assistant && text(*state) == "VISIBLE") {
    const json* intent = member(raw, "note_rewrite_intent");
    // Anything but an object counts as no proposal and leaves the message accepted.
    if (intent != nullptr && intent->is_object()) {
      if (!NoteRewriteWire::intent(intent) || !body->is_string()) malformed();
      record["rewriteIntentId"] = (*intent)["id"];
    }
  }
  // The two folder keys are absent from other chats' records, not null.
  if (!folder) return record;

  const json* request = member(raw, "request_message_id");
  const json* notice = member(raw, "folder_context_notice");
  const json* stopReason = member(raw, "stop_reason");
  const bool hasRequest = request != nullptr && request->is_string();
  if (notice != nullptr && !notice->is_null()) {
    if (!oneOf(notice, {"FOLDER_MEMBERSHIP_CHANGED"}) || !assistant || !hasRequest) malformed();
  }
  if (request != nullptr && !request->is_null()) {
    // Null was let through above, so a missing request here means a value of another type, such as
    // a number.
    if (!hasRequest || !assistant || !chatUUID(request) || *request == *id) malformed();
  }
  const bool hasStop = stopReason != nullptr && !stopReason->is_null();
  if (hasStop && !stopReason->is_string()) malformed();
  // A stop reason and a canceled answer go together in a folder chat: the answer must name one of
  // the three, and everything else must name none.
  if (canceled && assistant) {
    if (!oneOf(stopReason, {"USER_STOP", "SCOPE_CHANGED", "SOURCE_FENCE_CHANGED"})) malformed();
    record["stopReason"] = *stopReason;
  } else if (hasStop) {
    malformed();
  }
  record["requestMessageId"] = hasRequest ? *request : json(nullptr);
  record["folderContextNotice"] = notice != nullptr && !notice->is_null() ? *notice : json(nullptr);
  return record;
}

// Compares each record with all others of the page. A request id that no loaded record carries is
// accepted; if one does carry it, that record must be a question.
void ChatMessageDecoder::validateLoadedPairs(const std::vector<json>& records, bool folder) {
  if (!folder) return;
  std::set<std::string> seen;
  for (const json& record : records) {
    const std::string* request = stringAt(record, "requestMessageId");
    if (request == nullptr) continue;
    // insert reports false for an id already seen, which means that two answers claim one
    // question.
    if (!seen.insert(*request).second) malformed();
    const std::string* own = stringAt(record, "id");
    if (own != nullptr && *own == *request) malformed();
    for (const json& other : records) {
      const std::string* otherID = stringAt(other, "id");
      if (otherID == nullptr || *otherID != *request) continue;
      const std::string* otherRole = stringAt(other, "role");
      if (otherRole == nullptr || *otherRole != "USER") malformed();
    }
  }
}

}  // namespace norvale
