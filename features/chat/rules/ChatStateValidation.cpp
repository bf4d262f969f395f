/*
 * Refuses a chat state at the first rule it breaks. validateChatState checks optional flags and
 * the scope first, then the exact key set, then scalars, lists, messages and the citation, and
 * last the total size. Until the key set is known, fields are looked up with member, which allows
 * for an absent key; afterwards required keys are indexed directly. chatScopeContext supplies the
 * scope name that decides which fields checkMessage allows in a message.
 */
#include "features/chat/rules/ChatStateValidation.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <vector>

#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/chat/rules/ChatWireChecks.h"
#include "features/notes/rewrite/NoteRewriteWire.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// 2 * 1024 * 1024 bytes, compared with the canonical size of the whole state.
constexpr std::size_t kStateLimit = 2097152;

[[noreturn]] void refuseState() {
  throw BridgeFailure(BridgeFailure::Kind::badFrame);
}

void require(bool condition) {
  if (!condition) refuseState();
}

// Absent or non-boolean reads as false, so this does not prove a field well typed; the type needs
// its own check with optionalBool or chatBool.
bool isTrue(const json& state, std::string_view key) {
  const json* value = member(state, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool optionalBool(const json& state, std::string_view key) {
  const json* value = member(state, key);
  return value == nullptr || value->is_boolean();
}

// The keys of `object` without `optional` are exactly `required`.
bool keysBesides(const json& object, std::initializer_list<std::string_view> required,
                 std::initializer_list<std::string_view> optional) {
  if (!object.is_object()) return false;
  // Counts the optional names found, so that the final size test can be exact: a citation with its
  // document has 2 required names plus 1 present and must have 3 entries. The two lists must not
  // share a name, or it would be counted twice.
  std::size_t present = 0;
  for (const auto& [key, value] : object.items()) {
    (void)value;
    bool known = false;
    for (auto name : required) known = known || name == key;
    for (auto name : optional) {
      if (name == key) {
        known = true;
        ++present;
      }
    }
    if (!known) return false;
  }
  for (auto name : required)
    if (!object.contains(name)) return false;
  return object.size() == required.size() + present;
}

// insert reports false for an id already in the set, so a duplicate is refused along with a
// missing or non-string id.
void uniqueIDs(const json& list) {
  std::set<std::string> ids;
  for (const json& entry : list) {
    const std::string* id = stringAt(entry, "id");
    require(id != nullptr && ids.insert(*id).second);
  }
}

void checkMessage(const json& m, const std::string& scope, const json& state) {
  const bool folder = scope == "FOLDER";
  // A rewrite intent belongs on a visible answer in an active note chat that is no recipe result;
  // folder, selection and home chats refuse it.
  if (const json* intent = member(m, "rewriteIntentId")) {
    require(chatUUID(intent) && scope == "NOTE" && isTrue(state, "active") &&
            !isTrue(state, "recipeResult") && oneOf(member(m, "role"), {"ASSISTANT"}) &&
            oneOf(member(m, "state"), {"VISIBLE"}) && m["body"].is_string());
  }
  // A null request counts as none. Otherwise it must sit on an answer in a folder chat and name
  // another message. value gives null for a missing id instead of throwing, and the key check
  // below then refuses that message.
  const json* request = member(m, "requestMessageId");
  if (request != nullptr && !request->is_null()) {
    require(chatUUID(request) && folder && oneOf(member(m, "role"), {"ASSISTANT"}) &&
            *request != m.value("id", json()));
  }
  // A notice depends on the request above: without a valid requestMessageId on the same message it
  // is refused.
  const json* notice = member(m, "folderContextNotice");
  if (notice != nullptr && !notice->is_null()) {
    require(oneOf(notice, {"FOLDER_MEMBERSHIP_CHANGED"}) && folder &&
            oneOf(member(m, "role"), {"ASSISTANT"}) && chatUUID(request));
  }
  require(keysBesides(
      m,
      {"id", "role", "state", "body", "contentRevision", "stopReason", "citations", "attachments"},
      {"requestMessageId", "folderContextNotice", "rewriteIntentId"}));
  require(chatUUID(member(m, "id")) && oneOf(member(m, "role"), {"USER", "ASSISTANT"}) &&
          oneOf(member(m, "state"), {"PENDING", "VISIBLE", "CANCELED", "FAILED",
                                     "ACCESS_INVALIDATED", "SOURCE_DELETED", "ACCESS_UNVERIFIED"}));
  const json& body = m["body"];
  require(body.is_null() || chatText(&body, 100000));
  require(integer(member(m, "contentRevision"), 1, kMaxSafeInteger).has_value());
  const json& stop = m["stopReason"];
  const bool cancelledAnswer = m["state"] == "CANCELED" && m["role"] == "ASSISTANT";
  // USER_STOP passes this line in any scope and state; the other two reasons need a cancelled
  // answer in a folder chat.
  require(stop.is_null() || stop == "USER_STOP" ||
          (folder && cancelledAnswer && oneOf(&stop, {"SCOPE_CHANGED", "SOURCE_FENCE_CHANGED"})));
  // In a folder chat the reason and the cancelled answer come together: a CANCELED answer with
  // null is refused, and so is a VISIBLE one with USER_STOP.
  if (folder) require(cancelledAnswer ? stop.is_string() : stop.is_null());
  const json& citations = m["citations"];
  require(citations.is_array() && citations.size() <= 1000);
  for (const json& c : citations)
    require(keys(c, {"id", "label"}) && chatUUID(member(c, "id")) &&
            chatText(member(c, "label"), 200));
  const json& attachments = m["attachments"];
  require(attachments.is_array() && attachments.size() <= 20);
  for (const json& a : attachments)
    require(keys(a, {"id", "name", "kind"}) && chatUUID(member(a, "id")) &&
            chatText(member(a, "name"), 200) && oneOf(member(a, "kind"), {"FILE", "IMAGE"}));
}

}  // namespace

std::pair<std::string, std::int64_t> chatScopeContext(const json& state) {
  const json* context = member(state, "scopeContext");
  // Without a context the kind decides. FOLDER and MINE also land on NOTE here, which
  // validateChatState refuses when it compares the scope with scopeKind.
  if (context == nullptr) {
    if (oneOf(member(state, "scopeKind"), {"WORKSPACE"})) return {"WORKSPACE", 0};
    return {"NOTE", 1};
  }
  require(keys(*context, {"kind", "count"}));
  const std::string* kind = stringAt(*context, "kind");
  const auto count = integer(member(*context, "count"), 0, kMaxSafeInteger);
  require(kind != nullptr && count.has_value());
  const json* scopeKind = member(state, "scopeKind");
  // The kind fixes both the count and the scopeKind. A selection shares MEETINGS with a single
  // note, so SELECTED with a count of 2 passes there while NOTE with 2 does not.
  if (*kind == "NOTE")
    require(*count == 1 && oneOf(scopeKind, {"MEETINGS"}));
  else if (*kind == "FOLDER")
    require(*count == 1 && oneOf(scopeKind, {"FOLDER"}));
  else if (*kind == "WORKSPACE")
    require(*count == 0 && oneOf(scopeKind, {"WORKSPACE"}));
  else if (*kind == "MINE")
    require(*count == 0 && oneOf(scopeKind, {"MINE"}));
  else if (*kind == "SELECTED")
    require(*count >= 1 && *count <= 1000 && oneOf(scopeKind, {"MEETINGS"}) &&
            !isTrue(state, "recipeResult"));
  else
    refuseState();
  return {*kind, *count};
}

void validateChatState(const json& state) {
  require(state.is_object());
  require(optionalBool(state, "canRetryLoad") && optionalBool(state, "hasPendingSend") &&
          optionalBool(state, "revalidating"));
  if (const json* rewrite = member(state, "noteRewrite"))
    require(NoteRewriteWire::projection(rewrite));
  require(optionalBool(state, "canReconcileSend"));
  if (isTrue(state, "canReconcileSend")) {
    require(isTrue(state, "active") && !isTrue(state, "recipeResult"));
    // Reconciling stands alone: one of these flags being true beside canReconcileSend refuses the
    // state.
    for (const char* flag : {"busy", "stopping", "canStop", "canSend", "canAttach"})
      require(!isTrue(state, flag));
  }
  const auto [scope, count] = chatScopeContext(state);
  (void)count;
  // Makes scopeContext compulsory for these two kinds. A FOLDER state without it got NOTE from the
  // fallback, and FOLDER is not NOTE.
  if (oneOf(member(state, "scopeKind"), {"FOLDER", "MINE"})) require(state["scopeKind"] == scope);
  if (const json* notes = member(state, "recordingNotes")) {
    require(keys(*notes, {"phase", "canGenerate"}) ||
            keys(*notes, {"phase", "canGenerate", "action"}));
    require(oneOf(member(*notes, "phase"), {"HIDDEN", "AVAILABLE", "PREPARING", "GENERATING",
                                            "APPLYING", "BLOCKED", "FAILED"}) &&
            chatBool(member(*notes, "canGenerate")));
    if (notes->contains("action"))
      require(oneOf(member(*notes, "action"), {"GENERATE", "ENHANCE"}));
    if (isTrue(*notes, "canGenerate"))
      require(oneOf(member(*notes, "phase"), {"AVAILABLE", "BLOCKED", "FAILED"}) &&
              isTrue(state, "active"));
    if ((*notes)["phase"] != "HIDDEN")
      require(isTrue(state, "active") && scope == "NOTE" &&
              oneOf(member(state, "scopeKind"), {"MEETINGS"}) && !isTrue(state, "recipeResult"));
  }
  // Comes after the rules that read the flag. They took a non-boolean for false, and here it is
  // refused.
  require(optionalBool(state, "recipeResult"));
  // Proves that the 22 required keys are present. The direct indexing of the const state below,
  // such as threadId, relies on it.
  require(keysBesides(state, {"epoch",    "active",          "busy",           "scopeKind",
                              "status",   "draft",           "draftRevision",  "threadId",
                              "threads",  "threadsHasMore",  "historyHasMore", "messages",
                              "models",   "selectedModelId", "canSend",        "canStop",
                              "stopping", "attachments",     "canAttach",      "composerFocused",
                              "expanded", "citation"},
                      {"canRetryLoad", "hasPendingSend", "revalidating", "noteRewrite",
                       "canReconcileSend", "scopeContext", "recordingNotes", "recipeResult"}));
  require(oneOf(member(state, "scopeKind"), {"MEETINGS", "WORKSPACE", "FOLDER", "MINE"}));
  require(integer(member(state, "epoch"), 1, kMaxSafeInteger).has_value());
  require(integer(member(state, "draftRevision"), 0, kMaxSafeInteger).has_value());
  for (const char* flag : {"composerFocused", "expanded", "canAttach", "active", "busy",
                           "threadsHasMore", "historyHasMore", "canSend", "canStop", "stopping"})
    require(chatBool(member(state, flag)));
  require(chatText(member(state, "status"), 2000) && chatText(member(state, "draft"), 20000));
  const json& thread = state["threadId"];
  require(thread.is_null() || chatUUID(&thread));

  // Bounds the list and makes sure its entries are objects before they are looked into. The
  // returned reference points into state, so nothing is copied.
  const auto listOf = [&state](const char* key, std::size_t bound) -> const json& {
    const json& list = state[key];
    require(list.is_array() && list.size() <= bound);
    for (const json& entry : list) require(entry.is_object());
    return list;
  };
  const json& threads = listOf("threads", 1000);
  const json& messages = listOf("messages", 2000);
  const json& models = listOf("models", 100);
  const json& attachments = listOf("attachments", 20);

  for (const json& a : attachments) {
    require(keys(a, {"id", "name", "kind", "state", "status"}) && chatUUID(member(a, "id")) &&
            chatText(member(a, "name"), 200) && oneOf(member(a, "kind"), {"FILE", "IMAGE"}) &&
            oneOf(member(a, "state"), {"UPLOADING", "READY", "FAILED"}) &&
            chatText(member(a, "status"), 200));
    if (isTrue(state, "canReconcileSend")) require(a["state"] != "UPLOADING");
  }
  uniqueIDs(attachments);
  for (const json& t : threads)
    require(keys(t, {"id", "label"}) && chatUUID(member(t, "id")) &&
            chatText(member(t, "label"), 200));
  uniqueIDs(threads);
  for (const json& m : models)
    require(keys(m, {"id", "label", "available"}) && validChatModelIdentifier(member(m, "id")) &&
            chatText(member(m, "label"), 200) && chatBool(member(m, "available")));
  uniqueIDs(models);
  const std::string* selected = stringAt(state, "selectedModelId");
  require(selected != nullptr);
  // An empty id means that no model is selected. Otherwise the id must be in models, though its
  // available flag is not looked at.
  if (!selected->empty()) {
    bool listed = false;
    for (const json& m : models) listed = listed || m["id"] == *selected;
    require(listed);
  }

  // Gathered over all messages, so an intent or a request may be named by one message at most.
  std::set<std::string> intents;
  std::set<std::string> requests;
  for (const json& m : messages) {
    checkMessage(m, scope, state);
    if (const std::string* intent = stringAt(m, "rewriteIntentId"))
      require(intents.insert(*intent).second);
    if (const std::string* request = stringAt(m, "requestMessageId"))
      require(requests.insert(*request).second);
  }
  uniqueIDs(messages);
  // Needs the full set of requests and is therefore a second pass. A request naming a listed
  // message must hit a question; one naming an id that is not in the list passes.
  for (const json& m : messages)
    if (requests.count(m["id"].get<std::string>())) require(m["role"] == "USER");

  const json& citation = state["citation"];
  // A folder document's passage in a folder chat may name the document it
  // opens.
  require(citation.is_null() ||
          (keysBesides(citation, {"label", "text"}, {"document"}) &&
           chatText(member(citation, "label"), 200) && chatText(member(citation, "text"), 100000) &&
           (!citation.contains("document") ||
            (chatUUID(member(citation, "document")) && state["scopeKind"] == "FOLDER"))));
  // The bounds above do not limit the sum: 22 ASCII bodies of 100000 characters are allowed one by
  // one but come to 2200000 bytes. A JSON library exception while measuring becomes the same
  // refusal, so callers deal with one failure type.
  try {
    require(canonicalJSONSize(state) <= kStateLimit);
  } catch (const nlohmann::json::exception&) {
    refuseState();
  }
}

}  // namespace norvale
