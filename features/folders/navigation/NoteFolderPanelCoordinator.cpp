/*
 * Runs a state machine that puts notes into a folder one confirmed write at a time. A chosen
 * folder is read afresh, written to and read back, and the round repeats until the completed count
 * reaches the number of notes; a new folder first takes one write for the personal space and one
 * for the folder itself. The steps are coroutines that, on resuming, compare their ticket or key
 * with the current one and leave without effect when it is stale. The stored intent is the request
 * to resend while its outcome is unknown.
 */
#include "features/folders/navigation/NoteFolderPanelCoordinator.h"

#include <set>

#include "base/async/CancellationError.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/folders/navigation/NoteFolderWire.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

// Integers up to 2^53 - 1 are exact in a double, the form in which JavaScript holds its numbers.
constexpr std::int64_t kMaxEpoch = (std::int64_t{1} << 53) - 1;
constexpr std::size_t kPageLimit = 100;
constexpr std::size_t kHistoryLimit = 100;
constexpr std::size_t kMessageLimit = 1000;

constexpr std::string_view kNothingOnPage =
    "このページに追加できるフォルダーはありません。新しく作成することもできます。";
constexpr std::string_view kSending = "追加結果を確認しています…";
constexpr std::string_view kReadingBack = "保存済みの最新状態を確認しています…";
constexpr std::string_view kUnknownAdvice =
    " 同じ操作の結果を確認してください。結果が不明な間は別の追加を送りません。";
constexpr std::string_view kRefreshAdvice =
    " 保存は受け付けられています。表示の確認だけを再試行してください。";
constexpr std::string_view kCodeOpen = "（確認コード: ";
constexpr std::string_view kCodeClose = "）";

// The counter is shared by the coordinators of the process, so a command meant for an earlier
// panel carries a different epoch and handle drops it. It starts at 1, the lowest value the
// commands may carry, and stops at the maximum instead of overflowing. It has no lock and relies
// on the main-thread rule.
std::int64_t nextEpoch() {
  static std::int64_t counter = 0;
  if (counter < kMaxEpoch) ++counter;
  return counter;
}

std::string newKey() {
  return crypto::UUID::random().lowercaseString();
}

// A missing object, a missing member and a value that is not a boolean all count as false, so a
// capability has to be stated to be granted.
bool flag(const nlohmann::json& record, std::string_view object, std::string_view name) {
  const nlohmann::json* holder = member(record, object);
  const nlohmann::json* value = holder ? member(*holder, name) : nullptr;
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool textIs(const nlohmann::json& record, std::string_view key, std::string_view expected) {
  const std::string* value = stringAt(record, key);
  return value != nullptr && *value == expected;
}

// The sentence the panel shows for a failed step: what did not complete,
// why, and the check code the user can quote.
std::string failureText(const std::exception_ptr& error, std::string_view operation) {
  std::string text(operation);
  if (const auto* refusal = exceptionAs<HTTPFailure>(error)) {
    const std::int64_t status = refusal->status();
    text.append("が完了していません。");
    text.append(status == 403 || status == 404 ? "追加先とノートのアクセス権を確認してください。"
                : status == 409
                    ? "フォルダーが更新されました。最新状態を確認して再試行してください。"
                    : "接続を確認して再試行してください。");
    text.append(kCodeOpen);
    // The service's own code is quoted if there is one; otherwise the status supplies it, so a 503
    // without a code reads "HTTP_503 / HTTP 503".
    text.append(refusal->safeCode() ? *refusal->safeCode() : "HTTP_" + std::to_string(status));
    if (status >= 100 && status <= 599) text.append(" / HTTP ").append(std::to_string(status));
    if (refusal->requestID()) text.append(" / request_id: ").append(*refusal->requestID());
    return text.append(kCodeClose);
  }
  if (const auto* own = exceptionAs<FolderConfirmationFailure>(error)) {
    return text.append("が完了していません。最新状態を確認してください。")
        .append(kCodeOpen)
        .append(own->code())
        .append(kCodeClose);
  }
  if (ConnectionFailure::isTransport(error)) {
    // The operation is handed over as it is, so `text`, which already starts with it, is not used
    // in this branch.
    const ConnectionFailure described = ConnectionFailure::describe(
        error, operation, ConnectionFailure::IncludeHTTPMetadataInMessage::yes);
    return described.message + std::string(kCodeOpen) + described.code + std::string(kCodeClose);
  }
  return text.append(
      "が完了していません。原因を確認できませんでした。接続と現在の状態を確認して再試行してくだ"
      "さい。（確認コード: CONTAINER_REQUEST_FAILED）");
}

// Whether the service surely refused the write, so that it cannot have been
// applied; everything else may have been.
bool knownRefusal(const std::exception_ptr& error) {
  const auto* refusal = exceptionAs<HTTPFailure>(error);
  if (refusal == nullptr) return false;
  const std::int64_t status = refusal->status();
  const std::string code = refusal->safeCode().value_or("");
  // A 413 or 429 counts only with the code named beside it; without it, like a 500 or a lost
  // connection, the write may have been applied. A wrong true would be costly: runSubmit would
  // drop the intent, and the retry would send a new key with no tie to the first write.
  return status == 400 || status == 403 || status == 404 || status == 409 || status == 410 ||
         status == 422 || (status == 413 && code == "PALETTE_SCOPE_TOO_LARGE") ||
         (status == 429 && code == "PALETTE_BUSY");
}

// The slot's message bound, cut at a scalar boundary; long request ids can
// push a composed failure sentence past it.
std::string clamped(const std::string& message) {
  const std::optional<std::u32string> scalars = unicodeScalars(message);
  // When the text yields no scalars it is returned whole, whatever its length.
  if (!scalars || scalars->size() <= kMessageLimit) return message;
  return utf8(std::u32string_view(*scalars).substr(0, kMessageLimit));
}

}  // namespace

// The initialisers read the member setup_, which is declared first and so already holds the moved
// setup. Create mode has nothing to fetch and is ready at once, while the picker counts as loading
// until its first page arrives.
NoteFolderPanelCoordinator::NoteFolderPanelCoordinator(Executor& executor, Setup setup)
    : setup_(std::move(setup)),
      epoch_(nextEpoch()),
      mode_(setup_.create ? Mode::create : Mode::picker),
      phase_(setup_.create ? Phase::ready : Phase::loading),
      scope_(executor) {}

// scope_ is the last member and so the first destroyed, before the members that its coroutines
// use.
NoteFolderPanelCoordinator::~NoteFolderPanelCoordinator() = default;

const char* NoteFolderPanelCoordinator::phaseText(Phase phase) {
  switch (phase) {
    case Phase::loading:
      return "LOADING";
    case Phase::ready:
      return "READY";
    case Phase::saving:
      return "SAVING";
    case Phase::unknown:
      return "UNKNOWN";
    case Phase::refresh:
      return "REFRESH";
    case Phase::error:
      return "ERROR";
    case Phase::done:
      return "DONE";
  }
  return "ERROR";
}

// An empty `authorized` counts as a refusal. The coroutines ask again after an await, since the
// panel may have been invalidated or lost its authorisation while they were suspended.
bool NoteFolderPanelCoordinator::acting() const {
  return alive_ && setup_.authorized && setup_.authorized();
}

// Raising the revision makes commands built on an earlier snapshot stale. Callers change the state
// first, because a listener may take the snapshot from inside onChange.
void NoteFolderPanelCoordinator::signal() {
  if (revision_ < kMaxEpoch) ++revision_;
  if (onChange) onChange();
}

// Publishes a phase and its message together. It serves good outcomes as well: a loaded page ends
// in ready and the last note in done through this method.
void NoteFolderPanelCoordinator::fail(Phase phase, std::string message) {
  phase_ = phase;
  message_ = std::move(message);
  signal();
}

void NoteFolderPanelCoordinator::start() {
  if (!acting()) return;
  if (mode_ == Mode::picker) {
    loadPage(std::nullopt, std::nullopt);
  } else {
    signal();
  }
}

// The saving phase covers the read back too, so the panel stays blocked from the send until the
// written record is settled. Between two notes, while prepare reads the folder, nothing is pending
// and the panel may be closed.
bool NoteFolderPanelCoordinator::hasPending() const {
  return intent_.has_value() || phase_ == Phase::saving || phase_ == Phase::unknown ||
         phase_ == Phase::refresh;
}

// Final, as nothing sets alive_ to true again. The raised generation and the cleared flag stop a
// coroutine that still resumes after the cancel.
void NoteFolderPanelCoordinator::invalidate() {
  alive_ = false;
  ++generation_;
  task_.cancel();
  onChange = nullptr;
  onClose = nullptr;
  onMutation = nullptr;
}

// The phase is left alone, so a running step goes on. The revision still rises, so the page needs
// the new snapshot before its next command is accepted.
void NoteFolderPanelCoordinator::departureBlocked() {
  if (!alive_) return;
  message_ = hasPending()
                 ? "フォルダーへの追加結果を確認してから移動してください。同じ操作を確認できます。"
                 : "ノートの整理画面を閉じてから移動してください。";
  signal();
}

// The items hold tokens and labels; the folder ids behind the tokens stay in targets_.
std::optional<nlohmann::json> NoteFolderPanelCoordinator::snapshot() const {
  if (!acting()) return std::nullopt;
  const auto count = static_cast<std::int64_t>(setup_.notes.size());
  return json{{"epoch", epoch_},
              {"revision", revision_},
              {"mode", mode_ == Mode::create ? "CREATE" : "PICKER"},
              {"phase", phaseText(phase_)},
              {"count", count},
              {"total", count},
              {"completed", static_cast<std::int64_t>(completed_)},
              {"message", clamped(message_)},
              {"hasNext", next_.has_value()},
              {"hasPrevious", !history_.empty()},
              {"items", items_}};
}

void NoteFolderPanelCoordinator::handle(const std::string& action, const json& payload) {
  if (!acting() || !NoteFolderWire::command(action, payload)) return;
  // An empty optional equals no number, so a missing or out-of-range counter is refused here as
  // well. If two clicks both carry revision 6 and the first one signals, the panel is at 7 when
  // the second arrives and drops it.
  if (integer(member(payload, "epoch"), 1, kMaxEpoch) != epoch_ ||
      integer(member(payload, "revision"), 1, kMaxEpoch) != revision_) {
    return;
  }
  // Stands before the pending test because it is the command meant for an open write. From unknown
  // it sends the stored intent again; from refresh it repeats the read and writes nothing.
  if (action == "NOTE_FOLDER_RECONCILE") {
    if (phase_ == Phase::unknown) {
      submit();
    } else if (phase_ == Phase::refresh) {
      refreshAcknowledged();
    }
    return;
  }
  if (hasPending()) return;
  if (action == "NOTE_FOLDER_CLOSE") {
    // The ticket is raised before the callback so that a read still under way can no longer change
    // the panel.
    ++generation_;
    task_.cancel();
    if (onClose) onClose();
    return;
  }
  if (action == "NOTE_FOLDER_MODE") {
    // A target or a completed note ties the panel to its folder, and the mode can then no longer
    // change.
    if (completed_ != 0 || target_) return;
    ++generation_;
    task_.cancel();
    mode_ = payload["mode"] == "CREATE" ? Mode::create : Mode::picker;
    message_.clear();
    phase_ = Phase::ready;
    if (mode_ == Mode::picker) {
      loadPage(std::nullopt, std::nullopt);
    } else {
      signal();
    }
    return;
  }
  if (action == "NOTE_FOLDER_RETRY") {
    if (phase_ != Phase::error) return;
    // With a target, even in create mode, the folder is read afresh and the work goes on at the
    // note completed_ points to. The picker reloads the page at cursor_, which moves only when a
    // load succeeds. A failed creation just becomes ready again, so that a name can be sent.
    if (target_) {
      prepare(*target_);
    } else if (mode_ == Mode::picker) {
      loadPage(cursor_, std::nullopt);
    } else {
      phase_ = Phase::ready;
      message_.clear();
      signal();
    }
    return;
  }
  if (phase_ != Phase::ready && phase_ != Phase::error) return;
  if (action == "NOTE_FOLDER_PAGE") {
    if (mode_ != Mode::picker || target_) return;
    if (payload["direction"] == "NEXT") {
      if (next_ && history_.size() < kHistoryLimit) loadPage(next_, "NEXT");
    } else if (!history_.empty()) {
      // The entry is read but left in the history; runPage removes it once the page has loaded, so
      // a failed load does not lose the way back.
      loadPage(history_.back(), "PREVIOUS");
    }
  } else if (action == "NOTE_FOLDER_CHOOSE") {
    if (mode_ != Mode::picker || target_) return;
    // The map is replaced with every loaded page, so a token from an earlier page finds nothing
    // and is ignored.
    const auto found = targets_.find(payload["token"].get<std::string>());
    if (found == targets_.end()) return;
    target_ = found->second;
    prepare(*target_);
  } else if (action == "NOTE_FOLDER_CREATE") {
    if (mode_ != Mode::create || target_) return;
    // The name is set aside because the first write asks only for the personal space. The folder
    // that bears the name is sent from runRefresh, once that space has been read back.
    createName_ = FolderHTTP::trim(payload["name"].get<std::string>());
    intent_ = makeIntent(IntentKind::space, {{"workspace_id", setup_.workspace}});
    submit();
  }
}

void NoteFolderPanelCoordinator::loadPage(std::optional<std::string> cursor,
                                          std::optional<std::string> direction) {
  // Of two overlapping loads only the later one holds the current ticket, so the earlier cannot
  // overwrite its page.
  const std::int64_t ticket = ++generation_;
  phase_ = Phase::loading;
  message_.clear();
  signal();
  task_ = scope_.spawn(runPage(std::move(cursor), std::move(direction), ticket));
}

Task<void> NoteFolderPanelCoordinator::runPage(std::optional<std::string> cursor,
                                               std::optional<std::string> direction,
                                               std::int64_t ticket) {
  Request request{"/v1/containers",
                  "GET",
                  std::nullopt,
                  std::nullopt,
                  {{"workspace_id", setup_.workspace}, {"limit", std::to_string(kPageLimit)}}};
  if (cursor) request.query.emplace_back("cursor", *cursor);
  // The page is gathered in locals and moved into the members at the end, so a failure halfway
  // leaves the last good page and its tokens in place.
  json items = json::array();
  std::map<std::string, std::string> targets;
  std::optional<std::string> next;
  std::exception_ptr failure;
  try {
    const json reply = co_await setup_.call(std::move(request));
    if (!acting() || generation_ != ticket) co_return;
    const json* entries = member(reply, "items");
    // The key test comes first, as `entries` is null when the reply has no "items".
    if (!keys(reply, {"items", "next_cursor"}) || !entries->is_array() ||
        entries->size() > kPageLimit) {
      throw FolderConfirmationFailure::responseInvalid();
    }
    std::set<std::string> ids;
    // Entries are checked here before the loop below filters them, so a bad record or a repeated
    // id fails the page even if it would not have been shown.
    for (const json& entry : *entries) {
      FolderHTTP::managed(entry, ContainerProjection::managementV3);
      const std::string* id = stringAt(entry, "id");
      if (id == nullptr || !ids.insert(*id).second) {
        throw FolderConfirmationFailure::responseInvalid();
      }
    }
    next = FolderHTTP::cursor(member(reply, "next_cursor"));
    for (const json& entry : *entries) {
      // Unfit folders are passed over in silence, so a page can end up empty and still have a next
      // one; the message set at the end tells the user so.
      if (!textIs(entry, "kind", "FOLDER") || !textIs(entry, "owner_id", setup_.actor) ||
          !flag(entry, "capabilities", "can_add_meeting")) {
        continue;
      }
      const std::string token = newKey();
      targets[token] = entry["id"].get<std::string>();
      items.push_back({{"token", token}, {"label", entry["name"]}});
    }
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // A call that threw never reached the check inside the try, so it is repeated here before a late
  // failure can overwrite the state of a newer step.
  if (!acting() || generation_ != ticket) co_return;
  if (failure) {
    fail(Phase::error, failureText(failure, "追加先フォルダーの取得"));
    co_return;
  }
  // On the first page cursor_ is empty. NEXT pushes that empty value, which makes the previous
  // page available; PREVIOUS then loads it, again the first page, and pops it, leaving the history
  // empty.
  if (direction == "NEXT") {
    history_.push_back(cursor_);
  } else if (direction == "PREVIOUS" && !history_.empty()) {
    history_.pop_back();
  }
  cursor_ = std::move(cursor);
  next_ = std::move(next);
  targets_ = std::move(targets);
  items_ = std::move(items);
  fail(Phase::ready, items_.empty() ? std::string(kNothingOnPage) : std::string());
}

// The id is compared too, so that a well-formed record of another container is not taken for the
// one asked for.
const nlohmann::json& NoteFolderPanelCoordinator::checked(const json& record,
                                                          const std::string& id) const {
  FolderHTTP::managed(record, ContainerProjection::managementV3);
  if (!textIs(record, "id", id)) throw FolderConfirmationFailure::responseInvalid();
  return record;
}

// Runs before each note, because an add states the folder version it expects and the add before it
// may have changed that version.
void NoteFolderPanelCoordinator::prepare(const std::string& folder) {
  const std::int64_t ticket = ++generation_;
  phase_ = Phase::loading;
  message_.clear();
  signal();
  task_ = scope_.spawn(runPrepare(folder, ticket));
}

// The folder is taken by value: prepare may be given a reference to target_, and the coroutine
// needs its own copy across the await.
Task<void> NoteFolderPanelCoordinator::runPrepare(std::string folder, std::int64_t ticket) {
  json record;
  std::exception_ptr failure;
  try {
    record = co_await setup_.call(Request{"/v1/containers/" + folder,
                                          "GET",
                                          std::nullopt,
                                          std::nullopt,
                                          {{"workspace_id", setup_.workspace}}});
    if (!acting() || generation_ != ticket || target_ != folder) co_return;
    checked(record, folder);
    // The same conditions the picker page was filtered by. They may have changed since that page
    // was loaded, and a folder just created never went through the filter.
    if (!textIs(record, "kind", "FOLDER") || !textIs(record, "owner_id", setup_.actor) ||
        !flag(record, "capabilities", "can_add_meeting")) {
      throw FolderConfirmationFailure::contextChanged();
    }
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!acting() || generation_ != ticket) co_return;
  if (failure) {
    fail(Phase::error, prefix() + failureText(failure, "追加先フォルダーの最新状態の確認"));
    co_return;
  }
  // completed_ is also the index of the next note, so this keeps the access below in range: with 2
  // of 3 notes done, notes[2] is sent.
  if (completed_ >= setup_.notes.size()) {
    finish();
    co_return;
  }
  intent_ = makeIntent(IntentKind::add,
                       changeBody("ADD_MEETING", &record, &setup_.notes[completed_], nullptr));
  submit();
}

// Sends the stored intent, for the first time or again. It is not rebuilt, so a resend carries the
// same key and body as the send in doubt. Once a write is acknowledged, acknowledgedID_ bars
// another send until its read back is settled.
void NoteFolderPanelCoordinator::submit() {
  if (!acting() || !intent_ || phase_ == Phase::saving || acknowledgedID_) return;
  phase_ = Phase::saving;
  message_ = kSending;
  signal();
  task_ = scope_.spawn(runSubmit(*intent_));
}

Task<void> NoteFolderPanelCoordinator::runSubmit(Intent sent) {
  std::string id;
  std::exception_ptr failure;
  try {
    const json reply = co_await setup_.call(Request{sent.path, "POST", sent.body, sent.key, {}});
    // The key does the work of a ticket here: a reply counts only while its own intent is still
    // the stored one.
    if (!acting() || !intent_ || intent_->key != sent.key) co_return;
    FolderHTTP::managed(reply, ContainerProjection::managementV3);
    const std::string* replied = stringAt(reply, "id");
    const bool kindFits =
        textIs(reply, "kind", sent.kind == IntentKind::space ? "SPACE" : "FOLDER");
    // An add must answer with the folder id it was sent for; the other two writes have no id
    // beforehand, so any id of the right kind will do. A reply that does not fit is no refusal in
    // the eyes of knownRefusal, so the write is then treated as unknown.
    if (replied == nullptr || !kindFits ||
        (sent.kind == IntentKind::add && sent.body["id"] != *replied)) {
      throw FolderConfirmationFailure::responseInvalid();
    }
    id = *replied;
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!acting() || !intent_ || intent_->key != sent.key) co_return;
  if (!failure) {
    uncertainKey_.reset();
    acknowledgedID_ = id;
    // The phase has to leave saving first, or refreshAcknowledged would return without reading.
    phase_ = Phase::refresh;
    refreshAcknowledged();
    co_return;
  }
  // A refusal of a resend may answer a request an earlier send already
  // applied: it stays unknown.
  if (knownRefusal(failure) && uncertainKey_ != sent.key) {
    // Without the intent nothing is pending, so closing and retry are open again, and a retry
    // builds a new key.
    intent_.reset();
    fail(Phase::error, prefix() + failureText(failure, "ノートのフォルダー追加"));
    co_return;
  }
  // If a send times out, its key is marked here. Should the resend then meet a 409, the keys match
  // and the panel stays unknown, with the intent kept.
  uncertainKey_ = sent.key;
  fail(Phase::unknown,
       prefix() + failureText(failure, "フォルダーの保存結果の確認") + std::string(kUnknownAdvice));
}

void NoteFolderPanelCoordinator::refreshAcknowledged() {
  if (!acting() || !intent_ || !acknowledgedID_ || phase_ == Phase::saving) return;
  const std::int64_t ticket = ++generation_;
  // Being in saving during the read also makes a second reconcile do nothing until the read ends.
  phase_ = Phase::saving;
  message_ = kReadingBack;
  signal();
  task_ = scope_.spawn(runRefresh(*acknowledgedID_, intent_->key, intent_->kind, ticket));
}

Task<void> NoteFolderPanelCoordinator::runRefresh(std::string id, std::string key, IntentKind kind,
                                                  std::int64_t ticket) {
  json record;
  std::exception_ptr failure;
  bool readFailed = false;
  try {
    // The inner try tells a call that failed from a record that came back but did not pass: only
    // the first sets readFailed, and the two end differently below.
    try {
      record = co_await setup_.call(Request{"/v1/containers/" + id,
                                            "GET",
                                            std::nullopt,
                                            std::nullopt,
                                            {{"workspace_id", setup_.workspace}}});
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      readFailed = true;
      throw;
    }
    if (!acting() || generation_ != ticket || !intent_ || intent_->key != key) co_return;
    checked(record, id);
    if (kind == IntentKind::space) {
      // The next write creates a folder in this space without a parent, so the space must be the
      // user's own private one and allow that.
      if (!textIs(record, "kind", "SPACE") || !textIs(record, "space_kind", "PRIVATE") ||
          !textIs(record, "owner_id", setup_.actor) ||
          !flag(record, "capabilities", "can_create_root")) {
        throw FolderConfirmationFailure::contextChanged();
      }
    } else if (!textIs(record, "kind", "FOLDER")) {
      throw FolderConfirmationFailure::responseInvalid();
    }
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!acting() || generation_ != ticket || !intent_ || intent_->key != key) co_return;
  if (failure && readFailed) {
    // The write stands; only reading it back is retried, by reconcile.
    fail(Phase::refresh, prefix() + failureText(failure, "保存済みフォルダーの最新状態の確認") +
                             std::string(kRefreshAdvice));
    co_return;
  }
  // Cleared before the next write, since submit refuses to send while it is set.
  acknowledgedID_.reset();
  if (failure) {
    // A record that came back but does not hold what was written is not a
    // read worth repeating: the step ends, and retry starts it over from a
    // fresh read with a new key.
    intent_.reset();
    fail(Phase::error, prefix() + failureText(failure, "保存済みフォルダーの最新状態の確認"));
    co_return;
  }
  if (kind == IntentKind::space) {
    // The creation's intent replaces the space's directly, so the panel stays pending between the
    // two writes. The phase is set to ready because submit does nothing in saving.
    intent_ = makeIntent(IntentKind::create, changeBody("CREATE", nullptr, nullptr, &id));
    phase_ = Phase::ready;
    submit();
    co_return;
  }
  intent_.reset();
  if (kind == IntentKind::create) {
    createdName_ = createName_;
  } else {
    ++completed_;
  }
  // For a new folder this makes a later retry go on with that folder instead of creating a second
  // one.
  target_ = id;
  // The count and the target are settled before the listener runs, as it may read the snapshot.
  // The check after it covers a panel that stopped acting or moved on during the call.
  if (onMutation) onMutation(kind == IntentKind::create ? "CREATE" : "ADD", id);
  if (!acting() || generation_ != ticket) co_return;
  if (completed_ >= setup_.notes.size()) {
    finish();
  } else {
    prepare(id);
  }
}

void NoteFolderPanelCoordinator::finish() {
  fail(Phase::done, std::to_string(setup_.notes.size()) + "件のノートをフォルダーに追加しました。");
}

// Both actions share one set of keys, and what does not apply is sent as null. An add names the
// folder, the version just read and the note; a creation names the space and the typed name and
// expects version 0, there being no folder yet.
nlohmann::json NoteFolderPanelCoordinator::changeBody(std::string_view action, const json* folder,
                                                      const std::string* note,
                                                      const std::string* space) const {
  return json{{"workspace_id", setup_.workspace},
              {"kind", "FOLDER"},
              {"action", action},
              {"id", folder ? (*folder)["id"] : json(nullptr)},
              {"name", action == "CREATE" ? json(createName_) : json(nullptr)},
              {"meeting_id", note ? json(*note) : json(nullptr)},
              {"member_user_ids", json::array()},
              {"expected_version", folder ? (*folder)["version"] : json(0)},
              {"preview_token", nullptr},
              {"parent_id", nullptr},
              {"space_id", space ? json(*space) : json(nullptr)},
              {"space_kind", nullptr},
              {"icon", nullptr},
              {"description", nullptr}};
}

// The idempotency key is drawn with the intent and stays with it, so a new intent is a new write
// to the service while a resend of the stored one is not.
NoteFolderPanelCoordinator::Intent NoteFolderPanelCoordinator::makeIntent(IntentKind kind,
                                                                          json body) const {
  return Intent{
      newKey(),
      kind == IntentKind::space ? "/v1/containers/personal-space" : "/v1/containers/changes",
      std::move(body), kind};
}

// Put before a failure's text so that the user sees what already stands. With 5 notes and 2
// confirmed it gives "5件中2件の追加を確認しました。", after the sentence on the created folder if there is one;
// with nothing done it is empty.
std::string NoteFolderPanelCoordinator::prefix() const {
  std::string text;
  if (createdName_) text = "フォルダーは作成済みです。";
  if (completed_ >= 1) {
    text.append(std::to_string(setup_.notes.size()))
        .append("件中")
        .append(std::to_string(completed_))
        .append("件の追加を確認しました。");
  }
  return text;
}

}  // namespace norvale
