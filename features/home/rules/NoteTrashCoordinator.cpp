/*
 * Moves notes to the trash, or restores one, a note at a time. For each note it reads the current
 * state, posts the change under a fresh key, then reads again to confirm before going on to the
 * next. The pending intent, the acknowledged version and the uncertain key record how far the
 * current note has got, and decide whether a failure may be retried anew, replayed or merely read
 * again. Each visible change raises the revision and tells the host; page commands must quote the
 * current one.
 */
#include "features/home/rules/NoteTrashCoordinator.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/check/ExceptionAs.h"
#include "base/check/Verify.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "base/text/UnicodeText.h"
#include "features/home/rules/NoteTrashFailure.h"
#include "features/home/rules/NoteTrashWire.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

const char* wireName(NoteTrashCoordinator::Phase phase) {
  using Phase = NoteTrashCoordinator::Phase;
  switch (phase) {
    case Phase::loading:
      return "LOADING";
    case Phase::error:
      return "ERROR";
    case Phase::saving:
      return "SAVING";
    case Phase::refresh:
      return "REFRESH";
    case Phase::unknown:
      return "UNKNOWN";
    case Phase::done:
      return "DONE";
  }
  return "ERROR";
}

const char* wireName(NoteTrashCoordinator::Operation operation) {
  return operation == NoteTrashCoordinator::Operation::trash ? "TRASH" : "RESTORE";
}

using json = nlohmann::json;

[[noreturn]] void invalidTrashReply() {
  throw NoteTrashFailure(NoteTrashFailure::Kind::responseInvalid);
}

bool isOneOf(const json* value, std::initializer_list<std::string_view> texts) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  for (std::string_view candidate : texts)
    if (text == candidate) return true;
  return false;
}

bool participantLabel(const json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  // 800 bytes is 200 scalars at UTF-8's maximum of four bytes, so an overlong text is dropped
  // before it is counted. 201 Latin letters pass this line and fail the count below.
  if (text.size() > 800 || text.find('\0') != std::string::npos) return false;
  const auto scalars = unicodeScalarCount(text);
  return scalars && *scalars <= 200;
}

// An empty optional equals none of the codes and falls through to the general advice at the end.
std::string explanation(const std::optional<std::string>& code) {
  if (code == "MEETING_MANAGE_FORBIDDEN")
    return "このノートを操作する権限がありません。現在の権限を確認してください。";
  if (code == "MEETING_VERSION_CONFLICT")
    return "ノートが更新されました。最新状態を確認して再試行してください。";
  if (code == "MEETING_LIFECYCLE_CONFLICT")
    return "ノートの現在の状態ではこの操作を続けられません。状態を再取得してください。";
  if (code == "RESTORE_EXPIRED") return "ノートを復元できる期限を過ぎています。";
  if (code == "LIFECYCLE_ACTION_UNAVAILABLE")
    return "この操作は接続先で利用できません。接続先の対応状況を確認してください。";
  if (code == "LIFECYCLE_RESPONSE_INVALID")
    return "操作結果の応答を確認できませんでした。同じ操作の結果を確認してください。";
  return "アクセス権と現在の状態、接続を確認して再試行してください。";
}

// A refusal that says the write did not happen (as opposed to one whose
// outcome is open).
bool definiteRefusal(const HTTPFailure& failure) {
  switch (failure.status()) {
    case 400:
    case 403:
    case 404:
    case 409:
    case 410:
    case 422:
      return true;
    // These two statuses settle the matter only together with the named code. Without it, and for
    // statuses such as 500, the outcome counts as open.
    case 413:
      return failure.safeCode() == "PALETTE_SCOPE_TOO_LARGE";
    case 429:
      return failure.safeCode() == "PALETTE_BUSY";
    default:
      return false;
  }
}

}  // namespace

// Shared by all coordinators, so each gets a new epoch, starting at 1, and a command meant for an
// earlier panel does not match a later one.
std::int64_t NoteTrashCoordinator::epochCounter = 0;

// Built from the intent alone, so a replay sends the same action and expected version as the first
// attempt.
json NoteTrashCoordinator::Intent::body() const {
  return {{"action", wireName(operation)},
          {"expected_version", expected},
          {"confirmation_token", nullptr}};
}

NoteTrashCoordinator::NoteTrashCoordinator(Executor& executor, std::string workspace,
                                           std::vector<std::string> notes, bool restore,
                                           std::unique_ptr<NoteTrashHost> host, Call call)
    : workspace_(std::move(workspace)),
      notes_(std::move(notes)),
      operation_(restore ? Operation::restore : Operation::trash),
      host_(std::move(host)),
      call_(std::move(call)),
      epoch_(++epochCounter),
      scope_(executor) {
  VERIFY(host_ != nullptr);
  // Looks at the member, as the parameter has been moved from. A restore takes exactly one note, a
  // move to the trash 1 to 1000.
  if (notes_.empty() || notes_.size() > 1000 || (restore && notes_.size() != 1))
    throw std::invalid_argument("NoteTrashCoordinator: note count out of range");
}

NoteTrashCoordinator::~NoteTrashCoordinator() = default;

bool NoteTrashCoordinator::acting() const {
  return alive_ && host_->trashAuthorized();
}

void NoteTrashCoordinator::signal() {
  if (!acting()) return;
  // Raised before the host is told, so a snapshot taken inside the callback already carries the
  // new revision.
  ++revision_;
  host_->trashChanged();
}

std::string NoteTrashCoordinator::label() const {
  return operation_ == Operation::trash ? "ごみ箱への移動" : "ごみ箱からの復元";
}

std::string NoteTrashCoordinator::prefix() const {
  // With one of three notes done this yields "3件中1件のごみ箱への移動を確認しました。", which goes in front of a
  // later failure text.
  if (completed_ == 0) return {};
  return std::to_string(notes_.size()) + "件中" + std::to_string(completed_) + "件の" + label() +
         "を確認しました。";
}

const char* NoteTrashCoordinator::target() const {
  return operation_ == Operation::trash ? "TRASHED" : "ACTIVE";
}

const char* NoteTrashCoordinator::source() const {
  return operation_ == Operation::trash ? "ACTIVE" : "TRASHED";
}

// Tries the error types from the most informative down. A 409 with the code
// MEETING_VERSION_CONFLICT ends in "（確認コード: MEETING_VERSION_CONFLICT / HTTP 409）"; without a code
// the status stands in as HTTP_409. An error of no known type gets a fixed code, and its own text
// is not shown.
std::string NoteTrashCoordinator::failure(std::exception_ptr error, std::string_view stage) const {
  if (const auto* failure = exceptionAs<HTTPFailure>(error)) {
    std::string text = std::string(stage) + "が完了していません。" +
                       explanation(failure->safeCode()) + "（確認コード: " +
                       failure->safeCode().value_or("HTTP_" + std::to_string(failure->status()));
    if (failure->status() >= 100 && failure->status() <= 599)
      text += " / HTTP " + std::to_string(failure->status());
    if (failure->requestID()) text += " / request_id: " + *failure->requestID();
    return text + "）";
  }
  if (const auto* failure = exceptionAs<NoteTrashFailure>(error)) {
    return std::string(stage) +
           "が完了していません。現在のノートの状態と権限を確認してください。（確認コード: " +
           std::string(failure->checkCode()) + "）";
  }
  if (ConnectionFailure::isTransport(error)) {
    const ConnectionFailure described = ConnectionFailure::describe(
        error, stage, ConnectionFailure::IncludeHTTPMetadataInMessage::yes);
    return described.message + "（確認コード: " + described.code + "）";
  }
  return std::string(stage) +
         "が完了していません。現在のノートの状態と権限を確認してください。（確認コード: "
         "NOTE_LIFECYCLE_REQUEST_FAILED）";
}

std::pair<std::int64_t, std::string> NoteTrashCoordinator::metadata(const json& reply,
                                                                    const std::string& id) const {
  // The exact key set is established first, which the dereferences below depend on.
  if (!keys(reply, {"id",
                    "workspace_id",
                    "version",
                    "meeting_generation",
                    "title",
                    "audio_policy",
                    "audio_policy_locked_at",
                    "lifecycle",
                    "capture_state",
                    "occurred_at",
                    "timezone",
                    "participant_labels",
                    "author",
                    "folder_ids",
                    "effective_access",
                    "can_manage",
                    "trashed_at",
                    "restore_until",
                    "self_attended",
                    "created_at"}))
    invalidTrashReply();
  // JSON equality also covers the type: an id that is a number or null is unequal to the string
  // and refused.
  if (*member(reply, "id") != id || *member(reply, "workspace_id") != workspace_)
    invalidTrashReply();
  const auto version = integer(member(reply, "version"), 1, kMaxSafeInteger);
  if (!version || !integer(member(reply, "meeting_generation"), 1, kMaxSafeInteger))
    invalidTrashReply();
  const json* lifecycle = member(reply, "lifecycle");
  if (!isOneOf(lifecycle, {"ACTIVE", "TRASHED", "PURGING", "PURGED"})) invalidTrashReply();
  if (!BridgeValues::boolean(member(reply, "can_manage")) ||
      !BridgeValues::boolean(member(reply, "self_attended")))
    invalidTrashReply();
  if (!BridgeValues::text(member(reply, "title"), 500, true) ||
      !BridgeValues::text(member(reply, "timezone"), 100, true))
    invalidTrashReply();
  const json& labels = *member(reply, "participant_labels");
  if (!labels.is_array() || labels.size() > 1000) invalidTrashReply();
  for (const json& each : labels)
    if (!participantLabel(each)) invalidTrashReply();
  if (!member(reply, "author")->is_object() || !member(reply, "effective_access")->is_object())
    invalidTrashReply();
  const json& folders = *member(reply, "folder_ids");
  if (!folders.is_array() || folders.size() > 1000) invalidTrashReply();
  for (const json& each : folders)
    if (!BridgeValues::uuid(&each)) invalidTrashReply();
  // Left until the whole reply has been checked, so that lost permission is reported as such and a
  // malformed reply as invalid.
  if (!member(reply, "can_manage")->get<bool>())
    throw NoteTrashFailure(NoteTrashFailure::Kind::accessChanged);
  return {*version, lifecycle->get<std::string>()};
}

std::int64_t NoteTrashCoordinator::checkLifecycle(const json& reply, const Intent& intent) const {
  if (!keys(reply, {"meeting_id", "version", "state", "job_id", "device_stop_state"}))
    invalidTrashReply();
  if (*member(reply, "meeting_id") != intent.id) invalidTrashReply();
  const auto version = integer(member(reply, "version"), 1, kMaxSafeInteger);
  // An applied change must have moved the version on: with 7 expected, 8 is accepted and 7 is
  // refused. A refusal anywhere in this method makes `write` treat the outcome as unknown, since
  // the service may have acted.
  if (!version || *version <= intent.expected) invalidTrashReply();
  const json* state = member(reply, "state");
  // This reply names a restored note's state as NEW, READY or COMPLETED, whereas the metadata read
  // says ACTIVE.
  if (operation_ == Operation::trash ? !isOneOf(state, {"TRASHED"})
                                     : !isOneOf(state, {"NEW", "READY", "COMPLETED"}))
    invalidTrashReply();
  const json* job = member(reply, "job_id");
  if (!job->is_null() && !BridgeValues::uuid(job)) invalidTrashReply();
  if (!isOneOf(member(reply, "device_stop_state"), {"NOT_NEEDED", "PENDING", "CONFIRMED"}))
    invalidTrashReply();
  return *version;
}

void NoteTrashCoordinator::start() {
  if (!acting() || completed_ >= notes_.size() || intent_) return;
  prepare();
}

void NoteTrashCoordinator::prepare() {
  if (!acting() || completed_ >= notes_.size() || intent_) return;
  // Outdates any read still under way; its reply is dropped when it compares generations.
  ++generation_;
  abandonArmed_ = false;
  phase_ = Phase::loading;
  message_ = label() + "の権限と現在の状態を確認しています…";
  signal();
  // The host may have called `invalidate` from within the signal, so the state is tested again
  // before work is started. `submit`, `confirm` and `complete` do the same.
  if (!alive_) return;
  task_ = scope_.spawn(read(notes_[completed_], generation_));
}

Task<void> NoteTrashCoordinator::read(std::string id, std::int64_t generation) {
  // Carries a failed call and a rejected reply to the same reporting code at the end.
  std::exception_ptr error;
  std::optional<json> reply;
  try {
    reply = co_await call_("/v1/meetings/" + id, "GET", std::nullopt, std::nullopt, {});
  } catch (...) {
    error = std::current_exception();
  }
  // State may have changed during the wait, so a reply for an older generation or a closed
  // coordinator is dropped without a message.
  if (!acting() || generation_ != generation) co_return;
  if (!error) {
    if (intent_) co_return;
    try {
      const auto [version, lifecycle] = metadata(*reply, id);
      // A note already where it should be counts as done without a write. This also covers a retry
      // after someone else has moved it.
      if (lifecycle == target()) {
        complete(id);
        co_return;
      }
      // PURGING and PURGED are neither source nor target, so they end here for both operations.
      if (lifecycle != source()) throw NoteTrashFailure(NoteTrashFailure::Kind::stateChanged);
      // The version just read becomes the expected one, and the key is made once per intent:
      // replays reuse it, while a retry after a definite refusal gets a new one.
      intent_ = Intent{id, crypto::UUID::random().lowercaseString(), operation_, version};
      submit();
      co_return;
    } catch (...) {
      error = std::current_exception();
    }
  }
  log::caught(log::Domain::home, "the note's state before a trash change was not confirmed", error);
  phase_ = Phase::error;
  message_ = prefix() + failure(error, label() + "の事前確認");
  signal();
}

void NoteTrashCoordinator::submit() {
  // Serves both the first attempt and a replay. Once a version is acknowledged the write is not
  // sent again.
  if (!acting() || !intent_ || acknowledgedVersion_ || phase_ == Phase::saving) return;
  abandonArmed_ = false;
  phase_ = Phase::saving;
  message_ = label() + "の結果を確認しています…";
  signal();
  if (!alive_ || !intent_) return;
  task_ = scope_.spawn(write(*intent_));
}

Task<void> NoteTrashCoordinator::write(Intent intent) {
  std::exception_ptr error;
  std::int64_t version = 0;
  try {
    const json reply = co_await call_("/v1/meetings/" + intent.id + "/lifecycle", "POST",
                                      intent.body(), intent.key, {});
    version = checkLifecycle(reply, intent);
  } catch (...) {
    error = std::current_exception();
  }
  // The key ties the reply to its intent. After `abandon` or `invalidate` has cleared the intent,
  // a late reply changes nothing.
  if (!acting() || !intent_ || intent_->key != intent.key) co_return;
  if (!error) {
    uncertainKey_.reset();
    acknowledgedVersion_ = version;
    // Must precede the call, because `confirm` returns at once while the phase is still saving.
    phase_ = Phase::refresh;
    confirm();
    co_return;
  }
  const auto* refusal = exceptionAs<HTTPFailure>(error);
  // A refusal settles nothing for a key whose earlier attempt was left open: if the first post
  // timed out and the replay gets a 409, the first may have been applied and caused the conflict.
  // The phase then stays unknown.
  const bool definite =
      refusal != nullptr && definiteRefusal(*refusal) && uncertainKey_ != intent.key;
  log::caught(
      log::Domain::home,
      definite ? "the service refused a trash change" : "a trash change's outcome is unknown",
      error);
  if (definite) {
    // With the intent gone, a retry is allowed and starts again from a new read of the note.
    intent_.reset();
    phase_ = Phase::error;
    message_ = prefix() + failure(error, label());
  } else {
    // The service may have applied it: keep the request and key so that
    // reconciling replays exactly this write.
    uncertainKey_ = intent.key;
    phase_ = Phase::unknown;
    message_ = prefix() + failure(error, label() + "の結果確認") +
               " 同じ操作の結果を確認してください。結果が不明な間は別の操作を送りません。";
  }
  signal();
}

void NoteTrashCoordinator::confirm() {
  if (!acting() || !intent_ || !acknowledgedVersion_ || phase_ == Phase::saving) return;
  ++generation_;
  abandonArmed_ = false;
  phase_ = Phase::saving;
  message_ = "受け付け済みのノートの状態を確認しています…";
  signal();
  if (!alive_ || !intent_ || !acknowledgedVersion_) return;
  task_ = scope_.spawn(confirmRead(*intent_, generation_, *acknowledgedVersion_));
}

Task<void> NoteTrashCoordinator::confirmRead(Intent intent, std::int64_t generation,
                                             std::int64_t acknowledged) {
  std::exception_ptr error;
  std::optional<json> reply;
  try {
    reply = co_await call_("/v1/meetings/" + intent.id, "GET", std::nullopt, std::nullopt, {});
  } catch (...) {
    error = std::current_exception();
  }
  if (!acting() || generation_ != generation || !intent_ || intent_->key != intent.key) co_return;
  if (!error) {
    try {
      const auto [version, lifecycle] = metadata(*reply, intent.id);
      // A later version is fine, an earlier one is stale: after 8 was acknowledged, 8 and 9 pass
      // and 7 does not.
      if (version < acknowledged || lifecycle != target())
        throw NoteTrashFailure(NoteTrashFailure::Kind::stateChanged);
      // Cleared before `complete`, whose call to `prepare` for the next note does nothing while an
      // intent exists.
      intent_.reset();
      acknowledgedVersion_.reset();
      complete(intent.id);
      co_return;
    } catch (...) {
      error = std::current_exception();
    }
  }
  log::caught(log::Domain::home, "an accepted trash change was not confirmed", error);
  // Keeps the intent and acknowledged version, so a reconcile repeats the read and not the write.
  phase_ = Phase::refresh;
  message_ = prefix() + failure(error, "受け付け済みの" + label() + "の確認") +
             " 操作は受け付けられています。状態の取得だけを再試行してください。";
  signal();
}

void NoteTrashCoordinator::complete(const std::string& id) {
  // Also the index of the next note, so it goes up once for each note confirmed or found already
  // moved.
  ++completed_;
  if (alive_) host_->noteMoved(id);
  if (!alive_) return;
  if (completed_ < notes_.size()) {
    prepare();
    return;
  }
  phase_ = Phase::done;
  message_ = std::to_string(notes_.size()) + (operation_ == Operation::trash
                                                  ? "件のノートをごみ箱に移動しました。"
                                                  : "件のノートを復元しました。");
  signal();
}

void NoteTrashCoordinator::handle(std::string_view action, const json& payload) {
  // The payload rule runs before the members below are dereferenced.
  if (!acting() || !NoteTrashWire::command(action, payload)) return;
  if (NoteTrashWire::opening().contains(action)) return;
  // A press made against an older snapshot is ignored. A double press on reconcile acts once,
  // because the first raises the revision.
  if (*member(payload, "epoch") != epoch_ || *member(payload, "revision") != revision_) return;
  if (action == "NOTE_TRASH_CLOSE") {
    // Closing is possible while a note is merely being read, but not once a write may have been
    // sent.
    if (hasPending()) return;
    ++generation_;
    task_.cancel();
    host_->trashClosed();
  } else if (action == "NOTE_TRASH_RECONCILE") {
    // Unknown replays the post under its old key; refresh repeats the confirming read.
    if (phase_ == Phase::unknown) {
      submit();
    } else if (phase_ == Phase::refresh) {
      confirm();
    }
  } else if (action == "NOTE_TRASH_RETRY") {
    if (phase_ == Phase::error && !intent_) prepare();
  } else if (action == "NOTE_TRASH_ABANDON") {
    abandon();
  }
}

// UNKNOWN and REFRESH can otherwise only be left by a reconcile that
// succeeds, which a service that stays unreachable never allows, and the
// open panel blocks quitting. The user may give up on confirming, but only
// after a second, explicit request that has seen the warning.
void NoteTrashCoordinator::abandon() {
  if (phase_ != Phase::unknown && phase_ != Phase::refresh) return;
  if (!abandonArmed_) {
    // The signal below raises the revision, so the second request has to come from a snapshot that
    // contains the warning. Preparing, submitting or confirming disarms it again.
    abandonArmed_ = true;
    message_ = prefix() + "ノートの" + label() +
               "が反映されたかどうかは確認できていません。確認せずに閉じる場合は、後で一覧で"
               "ノートの状態を確かめてください。閉じるにはもう一度「確認せずに閉じる」を選んで"
               "ください。";
    signal();
    return;
  }
  ++generation_;
  task_.cancel();
  intent_.reset();
  uncertainKey_.reset();
  acknowledgedVersion_.reset();
  // The phase still says unknown or refresh, so this flag is what makes `hasPending` false.
  abandoned_ = true;
  host_->trashClosed();
}

std::optional<json> NoteTrashCoordinator::snapshot() const {
  // Gives nothing once the coordinator is invalidated or the host withdraws authorization.
  if (!acting()) return std::nullopt;
  const auto count = static_cast<std::int64_t>(notes_.size());
  return json{{"epoch", epoch_},
              {"revision", revision_},
              {"operation", wireName(operation_)},
              {"phase", wireName(phase_)},
              {"count", count},
              {"completed", static_cast<std::int64_t>(completed_)},
              {"total", count},
              {"message", message_}};
}

bool NoteTrashCoordinator::hasPending() const {
  if (abandoned_) return false;
  return intent_.has_value() || phase_ == Phase::saving || phase_ == Phase::unknown ||
         phase_ == Phase::refresh;
}

void NoteTrashCoordinator::departureBlocked() {
  if (!acting()) return;
  // Replaces the message but leaves the phase alone, so the commands available before remain
  // available.
  message_ = "ノートの" + label() +
             (hasPending() ? "の結果を確認してから移動してください。同じ操作の結果を確認できます。"
                           : "の画面を閉じてから移動してください。");
  signal();
}

void NoteTrashCoordinator::invalidate() {
  // Final: nothing sets it back. The host is not told, and the raised generation and cleared
  // intent stop a reply that arrives despite the cancellation.
  alive_ = false;
  ++generation_;
  task_.cancel();
  task_ = {};
  intent_.reset();
  uncertainKey_.reset();
  acknowledgedVersion_.reset();
}

}  // namespace norvale
