/*
 * Connects the rewrite of the note on screen to the open meeting chat, the editor and the review
 * shown in that editor. Binding takes an identity snapshot of window, session, note, document and
 * chat, and each later callback compares it with the present before acting. Three tests build on
 * each other: current, then presentation, then interaction. A proposal goes from the coordinator
 * through preview to the editor, and the answer comes back through reviewAnswered under a token.
 * loadLatest separately replaces the document with the server's saved note.
 */
#include "features/chat/rules/NoteRewriteBinding.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Executor.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/chat/rules/ChatCoordinator.h"
#include "features/chat/rules/ChatHost.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/NoteRewriteEnvironment.h"
#include "features/notes/document/rules/NoteRecoveryAccessPolicy.h"
#include "features/notes/rewrite/NoteRewriteCoordinator.h"
#include "features/notes/rewrite/NoteRewritePhase.h"
#include "features/notes/rewrite/NoteRewriteWire.h"
#include "features/notes/rewrite/RewriteEditor.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/http/ServicePath.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Accepts a null meeting, so callers can pass the environment's meeting unchecked. A missing or
// non-string id gives none.
std::optional<std::string> meetingID(const json* meeting) {
  const json* id = meeting == nullptr ? nullptr : member(*meeting, "id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

std::optional<std::int64_t> meetingGeneration(const json* meeting) {
  if (meeting == nullptr) return std::nullopt;
  return integer(member(*meeting, "meeting_generation"), 0, kMaxSafeInteger);
}

constexpr char kLatestQuestion[] = "最新の本文を開きますか？";
// loadLatest opens its question with this when it was given a saved record and with
// kLatestMaybeSaved when it was not; kLatestDiscards follows either one.
constexpr char kLatestSaved[] = "書き換えは保存済みです。";
constexpr char kLatestMaybeSaved[] = "書き換えはすでに保存されている可能性があります。";
constexpr char kLatestDiscards[] =
    "この画面の原稿、選択範囲、元に戻す・やり直す履歴を破棄して、サーバーの最新の本文を開きます。"
    "必要な原稿は先にコピーしてください。";
constexpr char kLatestCancel[] = "キャンセル";
constexpr char kLatestOpen[] = "最新の本文を開く";
constexpr char kLatestOperation[] = "最新の本文の表示";

// A reply of the editor that lets its document be replaced: not composing,
// and a rewrite prepared, applied or of unknown outcome.
bool replaceableStatus(const json& status) {
  const json* composing = member(status, "composing");
  // A missing or malformed flag is refused like true, since replacing the document during
  // composition would lose the text being entered.
  if (composing == nullptr || !composing->is_boolean() || composing->get<bool>()) return false;
  const std::string* state = stringAt(status, "state");
  const std::string name = state != nullptr ? *state : "";
  return name == "PREPARED" || name == "APPLIED" || name == "UNCONFIRMED";
}

// The editor's status when it lets its document be replaced; none when it
// does not, cannot be asked or its answer is unusable.
Task<std::optional<json>> replaceableEditorStatus(std::weak_ptr<RewriteEditor> weakEditor) {
  std::shared_ptr<RewriteEditor> editor = weakEditor.lock();
  if (!editor) co_return std::nullopt;
  Task<json> asked = editor->rewriteStatus();
  // The strong pointer goes before the suspension, so this coroutine does not keep the editor
  // alive while it waits.
  editor.reset();
  std::optional<json> status;
  try {
    status = co_await std::move(asked);
  } catch (const CancellationError&) {
    // Cancellation goes on to the caller instead of being read as an unusable answer.
    throw;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (!replaceableStatus(*status)) co_return std::nullopt;
  co_return status;
}

// The larger of two bounded integers of two records, 0 for any absent or
// unreadable one.
std::int64_t atLeast(const std::optional<json>& first, std::string_view firstKey,
                     const std::optional<json>& second, std::string_view secondKey) {
  // With 7 in one record and 5 in the other the result is 7. With neither record the result is 0,
  // which any valid revision meets.
  auto read = [](const std::optional<json>& record, std::string_view key) -> std::int64_t {
    if (!record) return 0;
    return integer(member(*record, key), 0, kMaxSafeInteger).value_or(0);
  };
  return std::max(read(first, firstKey), read(second, secondKey));
}

bool sameMember(const json& a, const json& b, std::string_view key) {
  const json* left = member(a, key);
  const json* right = member(b, key);
  // When either side is absent the pointers are compared, so two absent members count as equal and
  // one absent member as a difference.
  if (left == nullptr || right == nullptr) return left == right;
  return *left == *right;
}

// The review's answer as the coordinator's action; false when the answer
// is off its shape.
bool answerRewrite(NoteRewriteCoordinator& rewrite, const json& answer) {
  if (!answer.is_object()) return false;
  const json* action = member(answer, "action");
  if (action == nullptr || !action->is_string()) return false;
  const std::string name = action->get<std::string>();
  if (name == "apply") {
    const json* selected = member(answer, "selected");
    // Exactly two members are accepted, so an answer with an unknown extra is refused rather than
    // applied in part.
    if (answer.size() != 2 || selected == nullptr) return false;
    // A null selection is passed on as no list at all, which is distinct from an empty array; that
    // one goes on as an empty list.
    if (selected->is_null()) {
      rewrite.apply(std::nullopt, true);
      return true;
    }
    if (!selected->is_array()) return false;
    std::vector<std::string> blocks;
    // The whole list is checked before apply is called, so one bad entry refuses the answer with
    // nothing applied.
    for (const json& block : *selected) {
      if (!block.is_string()) return false;
      blocks.push_back(block.get<std::string>());
    }
    rewrite.apply(std::move(blocks), true);
    return true;
  }
  if (answer.size() != 1) return false;
  if (name == "discard") {
    rewrite.discard(true);
    return true;
  }
  // Closing is a valid answer that asks nothing of the coordinator. Any other name counts as
  // malformed.
  return name == "close";
}

// The rewrite's service call: refused before it is made and again right
// before it leaves unless its note is still the one shown; a transport
// failure also reaches the client's handler.
Task<json> gatedCall(WeakPtr<NoteRewriteBinding> weak, NoteRewriteEnvironment* environment,
                     std::function<bool()> current, std::string path, std::string method,
                     std::optional<json> body, std::optional<std::string> key,
                     ChatCoordinatorClosures::QueryItems query) {
  // The parameters are taken by value because the coroutine outlives the caller's expressions
  // while it is suspended.
  if (!weak || !current()) throw SessionFailure(SessionFailure::Kind::ended);
  std::exception_ptr failure;
  try {
    co_return co_await environment->call(std::move(path), std::move(method), std::move(body),
                                         std::move(key), std::move(query), [current] {
                                           if (!current())
                                             throw SessionFailure(SessionFailure::Kind::ended);
                                         });
  } catch (const std::exception& error) {
    // The binding may have gone during the call, so it is tested before the environment pointer is
    // used again. The failure itself is rethrown either way.
    if (weak && ConnectionFailure::isTransport(error))
      environment->connectionFailed(std::current_exception());
    failure = std::current_exception();
  }
  std::rethrow_exception(failure);
}

}  // namespace

NoteRewriteBinding::NoteRewriteBinding(Executor& executor, ChatPresenter& presenter,
                                       NoteRewriteEnvironment& environment)
    : executor_(executor), presenter_(presenter), environment_(environment) {}

NoteRewriteBinding::~NoteRewriteBinding() = default;

bool NoteRewriteBinding::rewriteWindowAvailable() const {
  const NoteRewriteEnvironment& env = environment_;
  return env.window() && env.mainWindowVisible() && !env.mainWindowMiniaturised() &&
         !env.overviewPresented();
}

// Both fields are cleared before the editor is told, so an answer the closing may set off no
// longer matches a token in reviewAnswered. Without a review on screen only the owner is forgotten
// and the editor is left alone.
void NoteRewriteBinding::closeNoteRewriteReview() {
  const bool shown = reviewPresentation_.has_value();
  reviewOwner_.reset();
  reviewPresentation_.reset();
  if (!shown) return;
  if (auto editor = environment_.editor()) editor->closeRewriteReview();
}

// --- the tests a binding captures ---

bool NoteRewriteBinding::current(const Identity& identity) const {
  // True while nothing the identity recorded has changed. It ignores what covers the window, so a
  // running service call survives a settings page but not a change of note, user or document.
  const NoteRewriteEnvironment& env = environment_;
  auto editor = identity.editor.lock();
  if (!editor || env.editor() != editor) return false;
  if (env.window() != identity.window) return false;
  // An absent lifetime reads as empty text here and when the identity is built, so the two sides
  // stay comparable.
  if (env.client() != identity.client || env.sessionLifetime().value_or("") != identity.lifetime ||
      env.userID() != identity.actor || env.workspace() != identity.workspace)
    return false;
  const json* meeting = env.meeting();
  if (meetingID(meeting) != identity.meeting || meetingGeneration(meeting) != identity.generation)
    return false;
  if (env.loadedKind() != identity.kind || env.shellScreen() != ShellScreen::note ||
      env.terminating())
    return false;
  // The document binding is compared too, so an editor that reopened the same meeting with a new
  // document makes the old identity stale.
  const auto& document = editor->binding();
  return document && *document == identity.document && env.sessionUsable();
}

bool NoteRewriteBinding::presentation(const Identity& identity) const {
  const NoteRewriteEnvironment& env = environment_;
  auto chat = identity.chat.lock();
  // Adds to current that the same chat is still open and nothing covers the note. An answer to a
  // review is judged by this test.
  return chat && current(identity) && presenter_.chatCoordinator() == chat &&
         rewriteWindowAvailable() && env.shellOperational() && !env.settingsOpen() &&
         !env.surfaceUp() && !env.documentTransition() && !env.recipeOrTemplateEditing();
}

bool NoteRewriteBinding::interaction(const Identity& identity) const {
  // Adds that the application is active. Opening a review and replacing the document need this
  // strictest test.
  return environment_.applicationActive() && presentation(identity);
}

bool NoteRewriteBinding::reusable(const std::shared_ptr<NoteRewriteCoordinator>& rewrite,
                                  const Identity& identity) const {
  // A null rewrite is simply not reusable, so callers can pass whatever they found. The meeting
  // and kind must match as well, since a kept rewrite may belong to another note.
  return rewrite && rewrite->meeting() == identity.meeting && rewrite->kind() == identity.kind &&
         rewrite->current() && rewrite->editorAlive();
}

// --- binding ---

void NoteRewriteBinding::bindNoteRewriteToCurrentChat() {
  NoteRewriteEnvironment& env = environment_;
  std::shared_ptr<ChatCoordinator> chat = presenter_.chatCoordinator();
  const auto& scope = presenter_.chatScope();
  std::shared_ptr<RewriteEditor> editor = env.editor();
  const auto client = env.client();
  // The editor must have finished its initialization and have a document, because the identity
  // below copies that document's binding.
  if (!chat || !client || !scope || scope->kind() != ChatScope::Kind::meeting || !editor ||
      editor->initializationStage() != "APPLIED" || !editor->binding())
    return;

  // A copy by value, so later changes show up as differences. The editor and chat are held weakly,
  // and the closures that copy the identity do not keep them alive.
  const Identity identity{env.window(),
                          editor,
                          *client,
                          env.sessionLifetime().value_or(""),
                          env.userID(),
                          env.workspace(),
                          scope->ids().front(),
                          meetingGeneration(env.meeting()),
                          env.loadedKind(),
                          *editor->binding(),
                          chat};
  // The callbacks below outlive this call and may outlive the binding, so they reach it through
  // this weak pointer and do nothing, or answer false, once it is gone.
  WeakPtr<NoteRewriteBinding> weak = weak_.weakPtr();
  std::function<bool()> currentTest = [weak, identity] {
    NoteRewriteBinding* self = weak.get();
    return self != nullptr && self->current(identity);
  };
  std::function<bool()> presentationTest = [weak, identity] {
    NoteRewriteBinding* self = weak.get();
    return self != nullptr && self->presentation(identity);
  };
  std::function<bool()> interactionTest = [weak, identity] {
    NoteRewriteBinding* self = weak.get();
    return self != nullptr && self->interaction(identity);
  };

  std::shared_ptr<NoteRewriteCoordinator> rewrite;
  // The editor's active rewrite comes first, then the one the chat kept, and a new one is made
  // when neither fits. Making a new one first would cut off a rewrite whose edits the editor still
  // tracks.
  if (auto active = editor->activeRewriteHistory(); reusable(active, identity)) {
    rewrite = std::move(active);
  } else if (auto kept = chat->resume().noteRewrite; reusable(kept, identity)) {
    rewrite = std::move(kept);
  } else {
    // A raw pointer, so the environment has to outlive this binding. gatedCall tests the weak
    // pointer before it touches the environment.
    NoteRewriteEnvironment* environment = &env;
    ChatCoordinatorClosures::Transport call =
        [weak, environment, currentTest](std::string path, std::string method,
                                         std::optional<json> body, std::optional<std::string> key,
                                         ChatCoordinatorClosures::QueryItems query) {
          return gatedCall(weak, environment, currentTest, std::move(path), std::move(method),
                           std::move(body), std::move(key), std::move(query));
        };
    // The service gets the current test, so a request may finish while the review is covered, and
    // the coordinator gets the stricter one for dealing with the user.
    rewrite = env.makeNoteRewrite(identity.meeting, identity.kind, editor, std::move(call),
                                  currentTest, interactionTest);
  }
  if (!rewrite) return;

  // A reused rewrite may still hold the tests of an earlier identity, which would now answer
  // false, so it gets the new ones.
  rewrite->bindInteraction(interactionTest, presentationTest);
  // A review of this same rewrite stays open across a new binding. One that belongs to another
  // rewrite or can no longer be shown is closed.
  if (!presentationTest() || reviewOwner_.lock() != rewrite) closeNoteRewriteReview();

  // The callbacks are stored in the rewrite itself, so a strong pointer in them would form a cycle
  // and the rewrite would never be freed.
  std::weak_ptr<NoteRewriteCoordinator> weakRewrite = rewrite;
  rewrite->isReviewOpen = [weak, weakRewrite] {
    NoteRewriteBinding* self = weak.get();
    auto owner = weakRewrite.lock();
    return self != nullptr && owner && self->reviewOwner_.lock() == owner &&
           self->reviewPresentation_.has_value();
  };
  // The two callbacks that come with the candidate are not used, as the user's decision returns
  // through reviewAnswered.
  rewrite->onPreview = [weak, identity, weakRewrite](const json& candidate, std::function<void()>,
                                                     std::function<void()>) {
    if (NoteRewriteBinding* self = weak.get()) self->preview(identity, weakRewrite, candidate);
  };
  rewrite->onClosePreview = [weak, identity, weakRewrite] {
    NoteRewriteBinding* self = weak.get();
    auto owner = weakRewrite.lock();
    // The owner is compared so that a late close from an earlier rewrite cannot take down the
    // review of a newer one.
    if (self != nullptr && owner && self->presenter_.chatCoordinator() == identity.chat.lock() &&
        self->reviewOwner_.lock() == owner)
      self->closeNoteRewriteReview();
  };
  rewrite->onLoadLatest = [weak, identity](std::optional<json> saved,
                                           std::optional<json> expected) {
    return loadLatest(weak, identity, std::move(saved), std::move(expected));
  };
  editor->setRewriteHistoryAttention(
      [weak, identity](const std::shared_ptr<NoteRewriteCoordinator>& owner) {
        if (NoteRewriteBinding* self = weak.get()) self->historyAttention(identity, owner);
      });
  chat->attachNoteRewrite(rewrite);
  // Comes after the callbacks and the attaching, because preview refuses a rewrite that is not the
  // chat's own. It is skipped when this rewrite already owns the review.
  if (reviewOwner_.lock() != rewrite) rewrite->presentRetainedProposal();
}

// --- the review ---

void NoteRewriteBinding::preview(const Identity& identity,
                                 const std::weak_ptr<NoteRewriteCoordinator>& weakRewrite,
                                 const json& candidate) {
  // Any mismatch drops the request without a trace, so a proposal that arrives after the note,
  // chat or phase moved on shows nothing.
  auto chat = identity.chat.lock();
  auto rewrite = weakRewrite.lock();
  auto editor = identity.editor.lock();
  if (!chat || !rewrite || !editor || presenter_.chatCoordinator() != chat ||
      chat->resume().noteRewrite != rewrite || !interaction(identity) ||
      rewrite->phase() != NoteRewritePhase::proposed)
    return;
  const auto witness = rewrite->witness();
  if (!witness) return;
  if (chat->resume().expanded) chat->collapse();
  // This rewrite may own the review with none on screen, since reviewAnswered clears the token but
  // can keep the owner. In that case the code goes on and opens a new review; otherwise the open
  // one gets the focus.
  if (reviewOwner_.lock() == rewrite) {
    editor->focusEditor();
    if (reviewPresentation_) {
      editor->focusRewriteReview();
      return;
    }
  }
  // A new token for each showing lets reviewAnswered tell this review's answer from that of an
  // earlier one.
  const std::string token = crypto::UUID::random().lowercaseString();
  reviewOwner_ = rewrite;
  reviewPresentation_ = token;
  // A deadline that is not finite leaves no time to review rather than
  // unbounded time. The service's lifetime runs on through a suspend.
  const double now =
      std::chrono::duration<double>(executor_.clock().now(ClockKind::continuous)).count();
  // The clock and the deadline are in seconds and the editor takes milliseconds: a deadline of
  // 130.5 at 100 leaves 30500.
  const double left = (rewrite->candidateDeadline() - now) * 1000;
  // Less than one millisecond, a past deadline or a value that is not finite all become 0. The
  // upper bound keeps the conversion within the integer's range, where an oversized double would
  // be undefined behaviour.
  const std::int64_t remainingMS =
      std::isfinite(left) && left >= 1 && left < 9.0e15 ? static_cast<std::int64_t>(left) : 0;
  WeakPtr<NoteRewriteBinding> weak = weak_.weakPtr();
  editor->showRewriteReview(candidate, *witness, remainingMS,
                            [weak, identity, weakRewrite, token](std::optional<json> answer) {
                              if (NoteRewriteBinding* self = weak.get())
                                self->reviewAnswered(identity, weakRewrite, token,
                                                     std::move(answer));
                            });
  // The owner and token are set before this, so a listener that asks isReviewOpen finds the new
  // review.
  if (rewrite->current() && rewrite->editorAlive()) rewrite->notifyChange();
}

void NoteRewriteBinding::reviewAnswered(const Identity& identity,
                                        const std::weak_ptr<NoteRewriteCoordinator>& weakRewrite,
                                        const std::string& token, std::optional<json> answer) {
  auto chat = identity.chat.lock();
  auto rewrite = weakRewrite.lock();
  // An answer from a review since closed or replaced carries an old token and is dropped here.
  if (!chat || !rewrite || presenter_.chatCoordinator() != chat || reviewOwner_.lock() != rewrite ||
      reviewPresentation_ != token)
    return;
  // The token goes before the answer is acted on, so isReviewOpen is false while the rewrite
  // applies or discards and a second answer to the same review is ignored.
  reviewPresentation_.reset();
  if (!presentation(identity)) {
    // The note is covered or gone, so the answer is not carried out. Without an owner, the next
    // binding can present the kept proposal again.
    reviewOwner_.reset();
  } else if (!answer) {
    // No answer while the application is inactive is not held against the review: the owner is
    // dropped and the proposal can come back later. In an active application it is reported as
    // unavailable.
    if (!interaction(identity))
      reviewOwner_.reset();
    else
      rewrite->reviewUnavailable();
  } else if (!answerRewrite(*rewrite, *answer)) {
    rewrite->reviewUnavailable();
  }
  if (rewrite->current() && rewrite->editorAlive()) rewrite->notifyChange();
}

void NoteRewriteBinding::historyAttention(const Identity& identity,
                                          const std::shared_ptr<NoteRewriteCoordinator>& rewrite) {
  NoteRewriteEnvironment& env = environment_;
  auto editor = identity.editor.lock();
  if (!editor || env.editor() != editor || !current(identity) || !rewrite) return;
  // Showing the chat can change the presenter's coordinator and scope, so both are read after this
  // step.
  if (env.rewritePresentationAvailable() && !env.settingsOpen() && !env.surfaceUp()) env.showChat();
  auto chat = presenter_.chatCoordinator();
  const auto& scope = presenter_.chatScope();
  if (!chat || !scope || scope->kind() != ChatScope::Kind::meeting ||
      scope->ids().front() != identity.meeting)
    return;
  // Attached before binding, so that bindNoteRewriteToCurrentChat finds this rewrite through the
  // chat if the editor offers none it can reuse.
  chat->attachNoteRewrite(rewrite);
  bindNoteRewriteToCurrentChat();
  // The snapshot is taken after binding, so the panel shows the rewrite as it is now attached.
  if (const auto& panel = presenter_.chatPanel()) panel->publish(chat->snapshot());
}

// --- the latest saved note ---

Task<bool> NoteRewriteBinding::loadLatest(WeakPtr<NoteRewriteBinding> weak, Identity identity,
                                          std::optional<json> saved, std::optional<json> expected) {
  // Every suspension may end the binding or move the note on; both are
  // checked again after each one.
  auto live = [&weak, &identity]() -> NoteRewriteBinding* {
    // Gives the binding back only while the identity still holds, so one test covers both the
    // lifetime and the note.
    NoteRewriteBinding* self = weak.get();
    return self != nullptr && self->current(identity) ? self : nullptr;
  };
  NoteRewriteBinding* self = weak.get();
  // Starting needs an active, uncovered note. Later steps ask only for the current test, so
  // switching to another application while the replies are on their way does not end the load.
  if (self == nullptr || !self->interaction(identity)) co_return false;
  const std::optional<std::string> meetingPath = ServicePath::meeting(identity.meeting);
  const std::optional<std::string> notePath =
      ServicePath::meetingNote(identity.meeting, identity.kind);
  // An id or kind that forms no path ends the load before the user is asked anything.
  if (!meetingPath || !notePath) co_return false;

  Task<std::optional<json>> firstStatus = replaceableEditorStatus(identity.editor);
  // Asked before the question, so the user is not offered a replacement the editor would refuse.
  // Its local_revision is also the mark for the comparison at the end.
  const std::optional<json> before = co_await std::move(firstStatus);
  if (!before || (self = weak.get()) == nullptr) co_return false;

  const std::string text = std::string(saved ? kLatestSaved : kLatestMaybeSaved) + kLatestDiscards;
  const bool open = self->environment_.confirm(kLatestQuestion, text, kLatestCancel, kLatestOpen);
  // The note may have changed while the question was open, so agreement alone is not enough to go
  // on.
  if (!open || live() == nullptr) co_return false;

  Task<std::optional<json>> meetingRead = readLatest(weak, identity, *meetingPath);
  const std::optional<json> meeting = co_await std::move(meetingRead);
  if (!meeting || (self = live()) == nullptr) co_return false;
  try {
    // The permission is judged on the meeting just read, before the note is fetched, so losing
    // edit rights ends the load with the document untouched.
    if (!NoteRecoveryAccessPolicy::currentEditPermission(*meeting, identity.meeting,
                                                         identity.workspace))
      co_return false;
  } catch (const std::exception&) {
    self->latestFailed(std::current_exception());
    co_return false;
  }

  Task<std::optional<json>> noteRead = readLatest(weak, identity, *notePath);
  const std::optional<json> note = co_await std::move(noteRead);
  if (!note || live() == nullptr) co_return false;
  // A reply older than the rewrite that was saved would undo it on screen.
  const std::int64_t minRevision = atLeast(saved, "revision", expected, "expected_note_revision");
  const std::int64_t minOrder = atLeast(saved, "order_version", expected, "expected_order_version");
  const auto revision = integer(member(*note, "revision"), 0, kMaxSafeInteger);
  const auto order = integer(member(*note, "order_version"), 0, kMaxSafeInteger);
  if (!NoteRewriteWire::canonicalNote(*note, identity.meeting, identity.kind) || !revision ||
      *revision < minRevision || !order || *order < minOrder)
    co_return false;

  // Whatever the user typed since the first look keeps the document.
  Task<std::optional<json>> secondStatus = replaceableEditorStatus(identity.editor);
  const std::optional<json> after = co_await std::move(secondStatus);
  // Reading took time in which the user could type. A different local_revision means the text is
  // no longer what they agreed to discard.
  if (!after || !sameMember(*before, *after, "local_revision") || (self = live()) == nullptr)
    co_return false;

  self->environment_.adoptLatestNote(*meeting, *note, identity.meeting, identity.kind);
  std::shared_ptr<RewriteEditor> editor = identity.editor.lock();
  // The same session id means the editor still has its old document, so the load does not count as
  // done.
  if (!editor || !editor->binding() ||
      editor->binding()->sessionID() == identity.document.sessionID())
    co_return false;
  // Adopting the note gave the editor a new document, so the old identity can no longer be
  // current. The wait for admission needs a copy that names the new one.
  Identity opened = identity;
  opened.document = *editor->binding();
  const std::string session = opened.document.sessionID();
  Task<bool> admitted = editor->waitForInitialAdmission(session, [weak, opened] {
    NoteRewriteBinding* self = weak.get();
    return self != nullptr && self->current(opened);
  });
  // Only the editor's own task is awaited from here on, without this coroutine holding the editor.
  editor.reset();
  co_return co_await std::move(admitted);
}

Task<std::optional<json>> NoteRewriteBinding::readLatest(WeakPtr<NoteRewriteBinding> weak,
                                                         Identity identity, std::string path) {
  NoteRewriteBinding* self = weak.get();
  if (self == nullptr) co_return std::nullopt;
  // Runs inside the service call, so a note that moved on in the meantime ends the request with
  // the same failure as gatedCall's.
  auto guard = [weak, identity] {
    NoteRewriteBinding* binding = weak.get();
    if (binding == nullptr || !binding->current(identity))
      throw SessionFailure(SessionFailure::Kind::ended);
  };
  std::exception_ptr failure;
  try {
    Task<json> reply = self->environment_.call(std::move(path), "GET", std::nullopt, std::nullopt,
                                               {}, std::move(guard));
    co_return co_await std::move(reply);
  } catch (const CancellationError&) {
    // A cancelled read is not a failure to report, so it skips latestFailed and leaves the status
    // line as it is.
    throw;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // The binding is looked up again because the call suspended. If it is gone, the failure is
  // dropped and the caller just gets no record.
  if ((self = weak.get()) != nullptr) self->latestFailed(failure);
  co_return std::nullopt;
}

void NoteRewriteBinding::latestFailed(std::exception_ptr error) {
  // A transport failure goes to the connection handler as well as the status line; any other
  // failure goes to the status line alone.
  if (ConnectionFailure::isTransport(error)) environment_.connectionFailed(error);
  environment_.setStatus(
      ConnectionFailure::describe(error, kLatestOperation,
                                  ConnectionFailure::IncludeHTTPMetadataInMessage::yes)
          .message);
}

}  // namespace norvale
