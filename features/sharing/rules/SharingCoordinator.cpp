/*
 * Runs the sharing panel of one note: it lists people with their direct grants, lets one be
 * selected, and saves or revokes that person's grant. A search waits briefly, reads the grants,
 * then reads one page of people and joins the two by user id; later pages reuse the grants already
 * read. A save sends one change and then reads the list again. Work started by a search, a further
 * page or a save carries a ticket, and after a wait it goes on only while that ticket equals the
 * generation counter. Results reach the receiver as copies of one snapshot.
 */
#include "features/sharing/rules/SharingCoordinator.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/async/CancellationError.h"
#include "base/async/Sleep.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/log/Log.h"
#include "base/text/UnicodeText.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr char kListingShares[] = "共有相手を確認中…";
constexpr char kSearching[] = "検索中…";
constexpr char kPickToReview[] = "相手を選んで権限を確認できます。";
constexpr char kNoSharesYet[] = "まだ直接共有している相手はいません。名前を入力して探せます。";
constexpr char kNobodyFound[] = "共有できる相手が見つかりませんでした。";
constexpr char kChooseCapabilities[] = "この相手に許可する操作を選んでください。";
constexpr char kSaved[] = "共有設定を保存しました。";
constexpr char kRevokedOtherRoutes[] =
    "直接共有を解除しました。別の共有経路による権限は残っています。";
constexpr char kRevoked[] = "直接共有を解除しました。";
constexpr char kSavedListUnchecked[] =
    "共有設定は保存されましたが、一覧を再確認できません。検索し直してください。";
constexpr char kTwoCharacters[] = "名前を2文字以上で入力してください。";
constexpr char kSaveRefused[] = "共有設定を保存できませんでした。内容を確認してください。";
constexpr char kDenied[] =
    "共有を管理する権限を確認できません。画面を閉じてノートを開き直してください。";
constexpr char kConflict[] =
    "共有設定が変更されています。名前を検索し直して、最新の権限を確認してください。";
constexpr char kTooMany[] = "検索が続いています。少し待ってから検索してください。";
constexpr char kSaveUnknown[] = "保存結果を確認できません。同じ内容で再度保存できます。";
constexpr char kListingFailed[] = "共有相手を取得できません。名前を入力し直してお試しください。";

// Status 0 is no HTTP status, so a reply of the wrong shape ends in the default branch of
// failed(), together with errors that carry no status.
[[noreturn]] void malformed() {
  throw HTTPFailure(0);
}

// Equal sizes plus the presence of each reference key prove that there is no extra key either.
bool sameKeys(const json& object, const SharingCapabilities& reference) {
  if (!object.is_object() || object.size() != reference.size()) return false;
  for (const auto& entry : reference)
    if (!object.contains(entry.first)) return false;
  return true;
}

bool sameKeys(const SharingCapabilities& map, const SharingCapabilities& reference) {
  if (map.size() != reference.size()) return false;
  for (const auto& entry : reference)
    if (!map.contains(entry.first)) return false;
  return true;
}

// An object of booleans over exactly the seven keys.
std::optional<SharingCapabilities> capabilityMap(const json* value) {
  if (value == nullptr || !sameKeys(*value, SharingCoordinator::defaults())) return std::nullopt;
  SharingCapabilities map;
  for (const auto& [key, item] : value->items()) {
    if (!item.is_boolean()) return std::nullopt;
    map[key] = item.get<bool>();
  }
  return map;
}

bool uuidText(const json* value) {
  return value != nullptr && value->is_string() &&
         crypto::UUID::parse(value->get_ref<const std::string&>()).has_value();
}

// One page of share targets, checked whole: at most 20 users with UUID ids
// and labels of 1 to 200 scalars, and a present "next_cursor".
std::vector<SharedPerson> pageItems(const json& reply, std::optional<std::string>& cursor) {
  // The cursor is an output: null means the last page and clears it, while a missing, empty or
  // overlong one makes the whole page malformed.
  const json* items = member(reply, "items");
  if (items == nullptr || !items->is_array() || items->size() > SharingCoordinator::kPageSize)
    malformed();
  std::vector<SharedPerson> people;
  for (const json& item : *items) {
    const json* id = member(item, "id");
    const std::string* label = stringAt(item, "label");
    if (!oneOf(member(item, "kind"), {"USER"}) || !uuidText(id) || label == nullptr) malformed();
    const std::optional<std::size_t> scalars = unicodeScalarCount(*label);
    if (!scalars || *scalars == 0 || *scalars > SharingCoordinator::kMaxLabelScalars) malformed();
    people.push_back(SharedPerson{id->get<std::string>(), *label, std::nullopt});
  }
  const json* next = member(reply, "next_cursor");
  if (next == nullptr) malformed();
  if (next->is_null()) {
    cursor.reset();
  } else {
    if (!next->is_string()) malformed();
    const std::optional<std::size_t> length =
        unicodeScalarCount(next->get_ref<const std::string&>());
    if (!length || *length == 0 || *length > SharingCoordinator::kMaxCursorCharacters) malformed();
    cursor = next->get<std::string>();
  }
  return people;
}

}  // namespace

// Fixes the set of valid capability keys as well as the starting values, so adding a key here also
// changes which replies and which saves are accepted.
const SharingCapabilities& SharingCoordinator::defaults() {
  static const SharingCapabilities map = {{"summary_read", true},     {"evidence_read", true},
                                          {"transcript_read", false}, {"edit_note", false},
                                          {"edit_transcript", false}, {"audio_play", false},
                                          {"audio_export", false}};
  return map;
}

SharingSnapshot SharingCoordinator::emptySnapshot() {
  SharingSnapshot snapshot;
  snapshot.capabilities = defaults();
  return snapshot;
}

// Returns the grants by user id. One malformed user grant refuses the whole reply, and if a user
// appears twice the later entry wins.
std::map<std::string, SharedGrant> SharingCoordinator::decodeGrants(const json& reply) {
  const json* grants = member(reply, "grants");
  if (grants == nullptr || !grants->is_array() || grants->size() > kMaxGrants) malformed();
  std::map<std::string, SharedGrant> result;
  for (const json& entry : *grants) {
    if (!entry.is_object() || entry.empty()) malformed();
    const json* principal = member(entry, "principal");
    if (principal == nullptr || !principal->is_object()) malformed();
    // Grants to something other than a user are passed over before their other fields are checked,
    // so they cannot make the reply fail.
    if (principal->empty() || !oneOf(member(*principal, "kind"), {"USER"})) continue;
    const std::string* id = stringAt(entry, "id");
    const json* principalID = member(*principal, "id");
    const std::optional<std::int64_t> version =
        integer(member(entry, "version"), 1, kMaxSafeInteger);
    std::optional<SharingCapabilities> capabilities = capabilityMap(member(entry, "capabilities"));
    const std::string* stateText = stringAt(entry, "state");
    const std::optional<SharedGrantState> state =
        stateText != nullptr ? sharedGrantStateFromRawValue(*stateText) : std::nullopt;
    if (id == nullptr || !uuidText(principalID) ||
        !oneOf(member(entry, "role"), {"VIEWER", "COLLABORATOR"}) || !state || !version ||
        !capabilities)
      malformed();
    SharedGrant grant{
        *id,      principalID->get<std::string>(), entry["role"].get<std::string>(), *state,
        *version, std::move(*capabilities)};
    result[grant.principalID] = std::move(grant);
  }
  return result;
}

SharingCoordinator::SharingCoordinator(Executor& executor, std::string meetingID,
                                       std::function<bool()> canAct, Call call)
    : meetingID_(std::move(meetingID)),
      canAct_(std::move(canAct)),
      call_(std::move(call)),
      snapshot_(emptySnapshot()),
      tasks_(executor) {}

SharingCoordinator::~SharingCoordinator() {
  onUpdate = nullptr;
  close();
}

// Asked again after each wait, because meanwhile a newer search may have raised the generation,
// the coordinator may have closed, or canAct_ may have turned false.
bool SharingCoordinator::current(std::int64_t ticket) const {
  return alive_ && canAct_ && canAct_() && generation_ == ticket;
}

void SharingCoordinator::publish() {
  if (!alive_ || !canAct_ || !canAct_() || !onUpdate) return;
  // A copy: the receiver may replace or drop the closure.
  const auto update = onUpdate;
  // The snapshot is copied too: the receiver may call search() or select() from inside the update,
  // which changes snapshot_ while it is still reading.
  const SharingSnapshot copy = snapshot_;
  update(copy);
}

// Returns false when nothing was started. A running save refuses the search, since raising the
// generation would make the save's own ticket old.
bool SharingCoordinator::search(std::string_view text) {
  if (!alive_ || !canAct_ || !canAct_() || mutating_) return false;
  // Raised before anything is cleared, so a fetch that is still waiting for a reply can no longer
  // write into the new list.
  const std::int64_t ticket = ++generation_;
  task_.cancel();
  query_ = graphemePrefix(text, kMaxQueryCharacters);
  // Without a cursor the next fetch asks for the first page.
  cursor_.reset();
  snapshot_.people.clear();
  snapshot_.selectedID.reset();
  snapshot_.busy = false;
  snapshot_.hasMore = false;
  snapshot_.searching = !query_.empty();
  snapshot_.status = query_.empty() ? kListingShares : kSearching;
  publish();
  if (!current(ticket)) return true;  // re-entered from onUpdate
  task_ = tasks_.spawn(debounced(ticket));
  return true;
}

// Only the last text of a quick run of typing reaches the service: each new search cancels the
// task before it and makes its ticket old during this wait.
Task<void> SharingCoordinator::debounced(std::int64_t ticket) {
  co_await sleepFor(ClockKind::uptime, std::chrono::milliseconds(kDebounceMilliseconds));
  if (!current(ticket)) co_return;
  co_await fetch(ticket, false);
}

// Needs an idle list with a further page. The cursor and query_ stay as the last fetch left them,
// so the new page continues the same search.
void SharingCoordinator::more() {
  if (!alive_ || !canAct_ || !canAct_() || snapshot_.busy || !snapshot_.hasMore) return;
  const std::int64_t ticket = ++generation_;
  task_ = tasks_.spawn(page(ticket));
}

Task<void> SharingCoordinator::page(std::int64_t ticket) {
  co_await fetch(ticket, true);
}

// Returns true only when a page was taken into the list. On false, either the ticket was no longer
// current and nothing was reported, or failed() has already published the reason.
Task<bool> SharingCoordinator::fetch(std::int64_t ticket, bool append) {
  if (!current(ticket)) co_return false;
  snapshot_.busy = true;
  publish();
  // A first page reads the grants beforehand, so that the people found can be joined to them. A
  // further page skips this and joins to the grants in memory.
  if (!append) {
    // The error is kept and handled after the catch block, so that the ticket is checked first and
    // a failure of outdated work is dropped silently.
    std::exception_ptr error;
    json reply;
    try {
      reply = co_await call_("/v1/meetings/" + meetingID_ + "/grants", "GET", std::nullopt,
                             std::nullopt, {});
    } catch (...) {
      error = std::current_exception();
    }
    if (!current(ticket)) co_return false;
    if (!error) {
      try {
        // decodeGrants throws before the assignment, so a malformed reply leaves the earlier
        // grants in place.
        grants_ = decodeGrants(reply);
      } catch (...) {
        error = std::current_exception();
      }
    }
    if (error) {
      failed(error, false);
      co_return false;
    }
  }
  json body = {{"resource", {{"kind", "NOTE"}, {"id", meetingID_}}},
               {"query", query_},
               {"cursor", cursor_ ? json(*cursor_) : json(nullptr)},
               {"limit", kPageSize}};
  std::exception_ptr error;
  json reply;
  try {
    reply = co_await call_("/v1/share-targets/query", "POST", std::move(body), std::nullopt, {});
  } catch (...) {
    error = std::current_exception();
  }
  if (!current(ticket)) co_return false;
  std::vector<SharedPerson> found;
  // The new cursor goes into a local first; cursor_ changes only once the whole page has been
  // accepted.
  std::optional<std::string> next;
  if (!error) {
    try {
      found = pageItems(reply, next);
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (error) {
    failed(error, false);
    co_return false;
  }
  for (SharedPerson& person : found)
    if (auto grant = grants_.find(person.id); grant != grants_.end()) person.grant = grant->second;
  // Rows already listed keep their place and are not repeated: a page of B and C added to A and B
  // gives A, B, C.
  if (append) {
    std::vector<SharedPerson> list = snapshot_.people;
    const std::size_t before = list.size();
    for (SharedPerson& person : found) {
      bool listed = false;
      for (std::size_t i = 0; i < before && !listed; ++i) listed = list[i].id == person.id;
      if (!listed) list.push_back(std::move(person));
    }
    snapshot_.people = std::move(list);
  } else {
    snapshot_.people = std::move(found);
  }
  cursor_ = std::move(next);
  snapshot_.hasMore = cursor_.has_value();
  snapshot_.busy = false;
  // An empty list has two meanings: with no query nobody has a listed share yet, with a query
  // nobody matched.
  snapshot_.status = !snapshot_.people.empty() ? kPickToReview
                     : query_.empty()          ? kNoSharesYet
                                               : kNobodyFound;
  publish();
  co_return true;
}

// Fills the capability choices from the person's active grant. Someone with no grant or a revoked
// one starts from the defaults, so choices from before a revocation do not come back. An id that
// is not in the list changes nothing.
void SharingCoordinator::select(const std::string& id) {
  if (!alive_ || !canAct_ || !canAct_() || snapshot_.busy) return;
  const SharedPerson* person = nullptr;
  for (const SharedPerson& candidate : snapshot_.people)
    if (candidate.id == id) {
      person = &candidate;
      break;
    }
  if (person == nullptr) return;
  snapshot_.selectedID = id;
  if (!person->grant || person->grant->state != SharedGrantState::active) {
    snapshot_.capabilities = defaults();
    snapshot_.collaborator = false;
  } else {
    snapshot_.capabilities = person->grant->capabilities;
    snapshot_.collaborator = person->grant->role == "COLLABORATOR";
  }
  snapshot_.status = kChooseCapabilities;
  publish();
}

// Saves or revokes the selected person's grant. Invalid choices return silently with nothing sent,
// and a revocation also needs a grant that is still active.
void SharingCoordinator::mutate(bool revoke, bool collaborator, SharingCapabilities capabilities) {
  if (!alive_ || !canAct_ || !canAct_() || snapshot_.busy || mutating_ || !snapshot_.selectedID)
    return;
  const SharedPerson* person = nullptr;
  for (const SharedPerson& candidate : snapshot_.people)
    if (candidate.id == *snapshot_.selectedID) {
      person = &candidate;
      break;
    }
  if (person == nullptr) return;
  if (revoke) {
    if (!person->grant || person->grant->state != SharedGrantState::active) return;
    capabilities = defaults();
  }
  // The key check has to come first: operator[] on a map inserts a missing key, so the tests after
  // it rely on all seven being present. Exporting audio requires playing it, and editing the
  // transcript requires reading it.
  if (!sameKeys(capabilities, defaults()) ||
      (capabilities["audio_export"] && !capabilities["audio_play"]) ||
      (capabilities["edit_transcript"] && !capabilities["transcript_read"]))
    return;
  // These three do not follow the caller's map: both reads are always granted, and edit_note
  // mirrors the collaborator role.
  capabilities["summary_read"] = true;
  capabilities["evidence_read"] = true;
  capabilities["edit_note"] = collaborator;
  json capabilityObject = json::object();
  for (const auto& [key, value] : capabilities) capabilityObject[key] = value;
  // expected_version is 0 for a person without a grant. A revoked grant still counts with its own
  // version, so sharing again after a revocation at version 3 expects 3.
  json body = {{"resource", {{"kind", "NOTE"}, {"id", meetingID_}}},
               {"principal", {{"kind", "USER"}, {"id", person->id}}},
               {"role", collaborator ? "COLLABORATOR" : "VIEWER"},
               {"capabilities", std::move(capabilityObject)},
               {"expected_version", person->grant ? person->grant->version : 0},
               {"action", revoke ? "REVOKE" : "UPSERT"}};
  std::string bytes;
  try {
    bytes = canonicalJSONData(body);
  } catch (...) {
    return;  // nothing sent, nothing changed
  }
  // The same request gets the same key again. If a reply is lost and the user saves unchanged, the
  // canonical bytes match and the service can recognize the repeat; changing one capability gives
  // other bytes and so a new key.
  std::string key = lastIntent_ && lastIntent_->bytes == bytes
                        ? lastIntent_->key
                        : crypto::UUID::random().uppercaseString();
  lastIntent_ = Intent{std::move(bytes), key};
  mutating_ = true;
  snapshot_.busy = true;
  // The save keeps the present generation instead of raising it. While both flags above are set,
  // search() and more() return early, so they cannot make this ticket old before the reply.
  const std::int64_t ticket = generation_;
  publish();
  task_ = tasks_.spawn(save(ticket, std::move(body), std::move(key), revoke));
}

// Releases the panel for a save that may no longer report its result. canAct_ is deliberately not
// part of the test: if only the permission was lost, the flags still have to be cleared. With a
// newer generation they are left alone.
void SharingCoordinator::endSave(std::int64_t ticket) {
  if (!alive_ || generation_ != ticket) return;
  mutating_ = false;
  snapshot_.busy = false;
}

Task<void> SharingCoordinator::save(std::int64_t ticket, json body, std::string key, bool revoke) {
  std::exception_ptr error;
  json reply;
  try {
    reply = co_await call_("/v1/grants", "PUT", std::move(body), std::move(key), {});
  } catch (...) {
    error = std::current_exception();
  }
  // A reply without exactly the expected members counts as an unknown outcome, not as a success.
  // lastIntent_ is then kept, so an unchanged retry carries the same key.
  if (!error) {
    const std::optional<SharingCapabilities> access =
        capabilityMap(member(reply, "effective_access"));
    if (!keys(reply, {"id", "version", "effective_access"}) || !uuidText(member(reply, "id")) ||
        !integer(member(reply, "version"), 1, kMaxSafeInteger) || !access) {
      error = std::make_exception_ptr(HTTPFailure(0));
    }
  }
  if (!current(ticket)) {
    endSave(ticket);
    co_return;
  }
  if (error) {
    mutating_ = false;
    failed(error, true);
    co_return;
  }
  // One capability that is still true after a revocation means the person keeps access by another
  // route, and the final message says so.
  bool stillAccessible = false;
  for (const auto& [name, allowed] : reply["effective_access"].items())
    stillAccessible = stillAccessible || allowed.get<bool>();
  // The change is confirmed, so its key must not be reused. The list is emptied as well, because
  // its grants still hold the versions from before the save.
  lastIntent_.reset();
  cursor_.reset();
  snapshot_.people.clear();
  snapshot_.hasMore = false;
  snapshot_.selectedID.reset();
  // Reads grants and people again with the same query_. mutating_ remains set during the reading,
  // which keeps search() from starting.
  const bool listed = co_await fetch(ticket, false);
  if (alive_ && generation_ == ticket) mutating_ = false;
  if (!current(ticket)) {
    endSave(ticket);
    co_return;
  }
  // fetch() has already published its own status; this second update replaces it with the outcome
  // of the save.
  if (listed && !snapshot_.busy) {
    snapshot_.selectedID.reset();
    snapshot_.status = !revoke ? kSaved : stillAccessible ? kRevokedOtherRoutes : kRevoked;
    publish();
  } else if (!listed) {
    // Replaces the message failed() has just shown: the list could not be read, but the change
    // itself was accepted.
    snapshot_.status = kSavedListUnchecked;
    publish();
  }
}

// Turns an error into a status text and decides what survives it. A refused permission or a
// conflict empties the list, so a person must be found and selected again. In the other cases the
// list and selection stay, and so does lastIntent_, which allows the same save to be repeated
// under its key.
void SharingCoordinator::failed(std::exception_ptr error, bool mutation) {
  log::caught(log::Domain::sharing,
              mutation ? "a sharing change was not accepted" : "the note's sharing was not read",
              error);
  snapshot_.busy = false;
  const std::optional<std::int64_t> status = HTTPFailure::statusOf(error);
  const auto clearList = [this] {
    snapshot_.people.clear();
    snapshot_.hasMore = false;
    snapshot_.selectedID.reset();
  };
  switch (status.value_or(0)) {
    case 400:
    case 422:
      // A refused save is not a short search text.
      snapshot_.status = mutation ? kSaveRefused : kTwoCharacters;
      break;
    case 401:
    case 403:
    case 404:
    case 410:
      clearList();
      snapshot_.status = kDenied;
      break;
    case 409:
      clearList();
      // The service refused the expected version, so the next save must be a new request, built
      // from a version that is read again.
      lastIntent_.reset();
      snapshot_.status = kConflict;
      break;
    case 429:
      snapshot_.status = kTooMany;
      break;
    default:
      snapshot_.status = mutation ? kSaveUnknown : kListingFailed;
      break;
  }
  publish();
}

void SharingCoordinator::close() {
  // Clearing alive_ and raising the generation both make current() false, so a task that resumes
  // after this point leaves the emptied state untouched.
  alive_ = false;
  ++generation_;
  task_.cancel();
  task_ = {};
  grants_.clear();
  snapshot_ = emptySnapshot();
  lastIntent_.reset();
  mutating_ = false;
  onUpdate = nullptr;
}

}  // namespace norvale
