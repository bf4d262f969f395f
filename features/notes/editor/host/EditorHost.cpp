/*
 * Runs the life of the editor's web view: it makes and attaches the view, admits one page load
 * under a deadline, bootstraps the page for the bound session and ends the session when something
 * fails. Undo, history comparison, saving, rewriting and page messages belong to components built
 * in the constructor, and several of them work on the same EditorHostState. View events carry the
 * identity they were registered with, so those of a replaced view are dropped. Calls that leave
 * the host may end it or change the session, so methods take a weak pointer first and stop if it
 * has gone empty.
 */
#include "features/notes/editor/host/EditorHost.h"

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Clock.h"
#include "base/async/OneShotTimer.h"
#include "base/check/Verify.h"
#include "base/crypto/UUID.h"
#include "base/files/BoundedRead.h"
#include "base/json/BridgeValues.h"
#include "features/notes/editor/host/EditorHistoryComparison.h"
#include "features/notes/editor/host/EditorHostComponentHosts.h"
#include "features/notes/editor/host/EditorHostPageHelpers.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorHostViews.h"
#include "features/notes/editor/host/EditorLoadingCover.h"
#include "features/notes/editor/host/EditorNoteDocument.h"
#include "features/notes/editor/host/EditorNoteImages.h"
#include "features/notes/editor/host/EditorNoteRewrite.h"
#include "features/notes/editor/host/EditorPage.h"
#include "features/notes/editor/host/EditorPageMessages.h"
#include "features/notes/editor/host/EditorSaveRecovery.h"
#include "features/notes/editor/host/EditorScheme.h"
#include "features/notes/editor/host/EditorSummaryHandOff.h"
#include "features/notes/editor/host/EditorUndoHistory.h"
#include "features/notes/editor/host/EditorWindowSystem.h"
#include "features/notes/editor/host/NoteEditorOwnerHost.h"
#include "features/notes/editor/rules/EditorURL.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/ui/UIIdentity.h"
#include "platform/web/NavigationAction.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewCompositing.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/web/WebViewFactory.h"
#include "platform/web/WebViewListener.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Upper bound on the bridge script the constructor reads into memory, 16 MiB.
constexpr std::size_t kScriptLimit = 16 * 1024 * 1024;
constexpr double kDefaultInitializationTimeout = 15;
constexpr double kMaximumInitializationTimeout = 60;

// Counts up before returning, so the first host gets 1. The atomic keeps two hosts from drawing
// the same number even if they are built on different threads.
std::uint64_t nextSerial() {
  static std::atomic<std::uint64_t> serial{0};
  return ++serial;
}

// Brings the caller's limit into a usable range in seconds: 0, -3, NaN and infinity give 15, 90
// gives 60, and 0.5 stays 0.5. The finite test is needed for NaN, which would pass the comparison
// with zero and reach the timer's conversion.
double initializationLimit(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return kDefaultInitializationTimeout;
  return std::min(seconds, kMaximumInitializationTimeout);
}

// How long armTimeout lets an exchange with the page run before the host fails it.
constexpr Nanoseconds kProtocolTimeout = std::chrono::seconds(10);
constexpr char kModalityFailureText[] =
    "画面の操作状態を確認できませんでした。入力内容は保持しています。閉じる操作をもう一度お試しくだ"
    "さい。";
constexpr char kRemoteProtocolFailureText[] =
    "本文との通信の検証に失敗しました。原稿を保持し、編集を停止しています。現在の原稿を確認してから"
    "、本文を明示的に開き直してください。（確認コード: BAD_FRAME）";
// The one ERROR payload that both start-up failures and later protocol failures send to the page.
const json kResetError = {{"code", "BAD_FRAME"}, {"reset_required", true}};

// From the counter every pane's identity comes from: the cursor mirrors
// find a view by its identity whichever pane it belongs to.
std::uint64_t nextWebIdentity() {
  return nextUIIdentity();
}

// Timers and page answers keep this value from when they were started and compare it later. An
// unbound host gives nullopt, so a session that was released differs from the one captured just as
// a new session does.
std::optional<std::string> sessionOf(const std::optional<Binding>& binding) {
  if (!binding) return std::nullopt;
  return binding->sessionID();
}

}  // namespace

// The names become the middle of the failure code: a deadline that runs out at navigationFinished
// gives EDITOR.NAVIGATION_FINISHED.TIMEOUT. Changing one changes the code the user sees.
std::string_view rawValue(InitializationStage stage) {
  switch (stage) {
    case InitializationStage::starting:
      return "STARTING";
    case InitializationStage::navigationFinished:
      return "NAVIGATION_FINISHED";
    case InitializationStage::ready:
      return "READY";
    case InitializationStage::applied:
      return "APPLIED";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new stage is not handled.
  return "STARTING";
}

// Hears the web view of one identity; a view that is no longer the
// host's finds its events ignored there.
class EditorHost::ViewListener final : public WebViewListener {
 public:
  // The identity is fixed here and handed back with every event. The host compares it with the
  // current one, so the listener needn't know whether its view was replaced.
  ViewListener(WeakPtr<EditorHost> host, std::uint64_t identity)
      : host_(std::move(host)), identity_(identity) {}

  WeakPtr<WebViewListener> weakPtr() const { return factory_.weakPtr(); }

  // With the host gone nobody can judge the address, so the load is refused.
  NavigationDecision decideNavigation(const NavigationAction& action) override {
    return host_ ? host_->navigationPolicy(identity_, action) : NavigationDecision::refuse;
  }
  void loadCommitted(const std::string&) override {
    if (host_) host_->didCommit(identity_);
  }
  void loadFinished(const std::string&) override {
    if (host_) host_->didFinish(identity_);
  }
  void loadFailed(const LoadFailure&) override {
    if (host_) host_->didFailNavigation(identity_);
  }
  void webProcessTerminated() override {
    if (host_) host_->webProcessTerminated(identity_);
  }

 private:
  WeakPtr<EditorHost> host_;
  std::uint64_t identity_;
  // Last, so it is destroyed first and weak pointers to the listener are dead before its other
  // members go.
  WeakPtrFactory<WebViewListener> factory_{this};
};

// ====================================================================
// Construction
// ====================================================================

EditorHost::EditorHost(EditorHostEnvironment environment, double initializationTimeout)
    : environment_(std::move(environment)),
      state_(std::make_unique<EditorHostState>()),
      serial_(nextSerial()) {
  // These three are used without a null test from here on. The window system and the validator
  // clock may be absent and are tested where they are used.
  VERIFY(environment_.webViews && environment_.executor && environment_.views);
  auto& state = *state_;
  // Order matters in this block: each adapter is made before the component that takes a reference
  // to it, and saveRecovery_ before document_, which is given it as well.
  undoHistoryHost_ = std::make_unique<UndoHistoryHost>(*this);
  undoHistory_ = std::make_unique<EditorUndoHistory>(
      EditorUndoHistory::Environment{environment_.executor, environment_.views}, state,
      *undoHistoryHost_);
  comparisonHost_ = std::make_unique<ComparisonHost>(*this);
  comparison_ = std::make_unique<EditorHistoryComparison>(state, *comparisonHost_);
  summaryHost_ = std::make_unique<SummaryHandOffHost>(*this);
  summary_ = std::make_unique<EditorSummaryHandOff>(state.summary, *summaryHost_);
  loadingCoverHost_ = std::make_unique<LoadingCoverHost>(*this);
  loadingCover_ = std::make_unique<EditorLoadingCover>(*environment_.views, *environment_.executor,
                                                       *loadingCoverHost_);
  saveRecoveryHost_ = std::make_unique<SaveRecoveryHost>(*this);
  saveRecovery_ =
      std::make_unique<EditorSaveRecovery>(*environment_.executor, state, *saveRecoveryHost_);
  rewriteHost_ = std::make_unique<NoteRewriteHost>(*this);
  rewrite_ = std::make_unique<EditorNoteRewrite>(*environment_.executor, state, *rewriteHost_);
  documentHost_ = std::make_unique<NoteDocumentHost>(*this);
  document_ = std::make_unique<EditorNoteDocument>(state, *saveRecovery_, *documentHost_);
  messagesHost_ = std::make_unique<PageMessagesHost>(*this);
  messages_ = std::make_unique<EditorPageMessages>(
      state, environment_.validatorClock ? *environment_.validatorClock : SystemClock::shared(),
      *messagesHost_);
  state.initializationTimeout = initializationLimit(initializationTimeout);
  state.resources = environment_.resources;
  // The one failure of construction: no script, no host.
  state.scriptText = files::readFileBoundedAsString(state.resources / kScriptName, kScriptLimit);
  state.inputInspection = crypto::UUID::random().lowercaseString();
  // The scheduler is stored in the state the host owns, so it captures the executor and not the
  // host. The executor has to outlive any deadline started through it.
  Executor* executor = environment_.executor;
  state.recoveryDeadlineScheduler = [executor](double seconds, std::function<void()> action) {
    auto delay = std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(seconds));
    // Owned by the returned cancel: dropping it ends the deadline too.
    auto timer = std::make_shared<OneShotTimer>();
    timer->start(*executor, ClockKind::uptime, delay, std::move(action));
    return std::function<void()>([timer] { timer->cancel(); });
  };
  // The retry callback is stored in the views, so it holds the host weakly and a press after the
  // host is gone does nothing.
  WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  environment_.views->onRetry = [weak] {
    if (weak) weak->retryLoading();
  };
}

EditorHost::~EditorHost() {
  // A caller parked on the first document hears no from a host that is gone
  // (its answer resumes later, never inside this destructor).
  cancelInitialAdmissionWait();
}

// ====================================================================
// History
// ====================================================================

bool EditorHost::webViewFocused() const {
  // Without a window system there is no focus to speak of, and the answer is no. The same holds
  // for keyWindow below.
  const EditorWindowSystem* window = environment_.windowSystem.get();
  return window && window->webViewFocused(web());
}

bool EditorHost::keyWindow() const {
  const EditorWindowSystem* window = environment_.windowSystem.get();
  return window && window->keyWindow(web());
}

void EditorHost::resetHistory() {
  undoHistory_->reset();
}

bool EditorHost::historyEligible() const {
  return undoHistory_->eligible();
}

bool EditorHost::canRedoHistory() const {
  return undoHistory_->available(EditorHistoryAction::redo);
}

bool EditorHost::performHistory(EditorHistoryAction action) {
  return undoHistory_->perform(action);
}

// `from` is the view the key or menu command came from. It is passed on so the undo history can
// tell it from the host's current view.
bool EditorHost::performMenuHistory(EditorHistoryAction action, const WebView* from) {
  return undoHistory_->performFromMenu(action, from);
}

bool EditorHost::ownsHistoryMenuContext(const WebView* web) const {
  return undoHistory_->ownsMenuContext(web);
}

// ====================================================================
// History comparison hand-off
// ====================================================================

bool EditorHost::ownsHistoryComparison(const NoteHistoryComparisonProof& proof) const {
  return comparison_->owns(proof);
}

Task<bool> EditorHost::preflightHistoryComparison(std::string operation,
                                                  NoteHistoryComparisonProof proof) {
  return comparison_->preflight(std::move(operation), std::move(proof));
}

bool EditorHost::historyReplacementReady(std::string_view session, std::string_view handle,
                                         std::string_view nonce) const {
  return comparison_->replacementReady(session, handle, nonce);
}

// ====================================================================
// EditorPane
// ====================================================================

void EditorHost::setTopInset(double inset) {
  environment_.views->setTopInset(inset);
}

// Drops the waiting image drop and retires both image owners. noteImages may be absent, but
// imageAuthoring is used untested here and in imageAuthoring(), so the state must always hold one.
void EditorHost::stopImageWork() {
  state_->pendingImageDrop.reset();
  if (state_->noteImages) state_->noteImages->retire(false);
  state_->imageAuthoring->retire();
}

// Gives an identity only while the view exists, has finished loading, belongs to a session that is
// not stopped and is not hidden, itself or through an ancestor. liveWebView rests on the same
// answer, so the two cannot disagree.
std::optional<std::uint64_t> EditorHost::liveWebIdentity() const {
  const auto& state = *state_;
  if (!state.web || !state.loaded || state.stopped) return std::nullopt;
  if (environment_.views->rootHiddenOrInHiddenAncestor()) return std::nullopt;
  return state.webIdentity;
}

NoteImageDropEditor* EditorHost::imageDropEditor() {
  return this;
}

bool EditorHost::ownsKeyboardFocus() const {
  const WebView* view = web();
  return view != nullptr && view->ownsKeyboardFocus();
}

void EditorHost::focusEditor() {
  if (WebView* view = web()) view->focus();
}

// ====================================================================
// NoteEditorHost: state the note documents read or set
// ====================================================================

std::uint64_t EditorHost::serial() const {
  return serial_;
}
const std::optional<Binding>& EditorHost::binding() const {
  return state_->binding;
}
bool EditorHost::hasPendingChatUndo() const {
  return state_->pendingChatUndo.has_value();
}
bool EditorHost::awaitingFetchedNote() const {
  return state_->awaitingFetchedNote;
}
void EditorHost::setAwaitingFetchedNote(bool awaiting) {
  state_->awaitingFetchedNote = awaiting;
}
bool EditorHost::saveBusy() const {
  return state_->saveBusy;
}
void EditorHost::setSaveBusy(bool busy) {
  state_->saveBusy = busy;
}
bool EditorHost::stopped() const {
  return state_->stopped;
}
bool EditorHost::remoteFailureTerminal() const {
  return state_->remoteFailureTerminal.has_value();
}
bool EditorHost::recoveryPending() const {
  return state_->recoveryPending;
}
void EditorHost::setRecoveryPending(bool pending) {
  state_->recoveryPending = pending;
}
// Returned by value, so a caller can go on using the proof after clearHistoryComparisonProof has
// emptied the state's own.
std::optional<NoteHistoryComparisonProof> EditorHost::historyComparisonProof() const {
  return state_->historyComparisonProof;
}
void EditorHost::clearHistoryComparisonProof() {
  state_->historyComparisonProof.reset();
}
bool EditorHost::hasPendingComparison() const {
  return state_->pendingComparison.has_value();
}
void EditorHost::setPendingComparison(const json& note) {
  state_->pendingComparison = note;
}
std::optional<NoteEditorHost::RecoveryHold> EditorHost::recoveryHold() const {
  return state_->recoveryHold;
}
bool EditorHost::hasOutstandingSnapshot() const {
  return state_->outstandingSnapshot.has_value();
}
bool EditorHost::hasReleaseRecoveryCommit() const {
  return state_->releaseRecoveryCommit.has_value();
}
bool EditorHost::acknowledgedRecoveryDeparture() const {
  return state_->acknowledgedRecoveryDeparture;
}
void EditorHost::acknowledgeRecoveryDeparture() {
  state_->acknowledgedRecoveryDeparture = true;
}
// The view points at a string literal, so it stays valid after the stage moves on or the host is
// gone.
std::string_view EditorHost::initializationStage() const {
  return rawValue(state_->initializationStage);
}
std::optional<std::string> EditorHost::initializationFailureCode() const {
  return state_->initializationFailureCode;
}
bool EditorHost::settingsObscured() const {
  return state_->settingsObscured;
}
bool EditorHost::modalInputInhibited() const {
  return state_->modalInputInhibited;
}
std::optional<std::int64_t> EditorHost::initialAdmissionRevision() const {
  return state_->initialAdmissionRevision;
}
std::int64_t EditorHost::latestDraftRevision() const {
  return state_->draftState.latestRevision();
}
NoteImageAuthoringPort& EditorHost::imageAuthoring() {
  return *state_->imageAuthoring;
}
// Callers get the live struct and may change it at any time, even from inside a callback. That is
// why the host copies a callback out before calling it.
NoteEditorHost::Callbacks& EditorHost::callbacks() {
  return callbacks_;
}

// ====================================================================
// Host, web view, start-up, failures
// ====================================================================

WebView* EditorHost::web() const {
  return state_->web.get();
}

std::shared_ptr<WebView> EditorHost::liveWebView() const {
  return liveWebIdentity() ? state_->web : nullptr;
}

// Only builds the view. Its identity is left in madeWebIdentity, and the caller must copy it to
// webIdentity when it installs the view, or the events of the new view would be dropped as stale.
std::shared_ptr<WebView> EditorHost::makeWebView() {
  auto& state = *state_;
  WebViewConfiguration configuration;
  configuration.contentWorldName = kWorld;
  configuration.schemes.push_back(EditorScheme(state.resources).registration());
  // The images' handler learns which view asks: only the current one is
  // served.
  state.madeWebIdentity = nextWebIdentity();
  if (state.noteImages) {
    URLSchemeRegistration images = state.noteImages->scheme();
    // Wraps the images' own handler to stamp the view's identity on each request. The request
    // arrives const, so a copy is stamped. The identity is captured by value and stays that of
    // this view even after another one is made.
    images.handler = [inner = std::move(images.handler),
                      view = state.madeWebIdentity](const SchemeRequest& request) {
      SchemeRequest asked = request;
      asked.view = view;
      return inner(asked);
    };
    configuration.schemes.push_back(std::move(images));
  }
  // The note is a page of text: painted on the CPU, its web process took
  // 45-50 MiB of proportional memory against 100-120 MiB with GL layers
  // (software GL where there is no GPU), with no consistent change in
  // snapshot or typing latency, or in the application's own CPU while
  // recording. The shell is painted the same way (see ShellHost); the panels
  // keep the engine's default.
  configuration.compositing = WebViewCompositing::withoutGPU;
  // A fresh view, configuration and non-persistent data store per session;
  // pages of the engine open no windows by themselves.
  std::shared_ptr<WebView> web = environment_.webViews->makeWebView(std::move(configuration));
  state.webCreated = true;
  return web;
}

// Serves the first view and a replacement alike: it makes a view only if none is set, then wires
// whichever is there. A caller that sets state.web itself must have set webIdentity too, since the
// listener and the message handler below capture it.
void EditorHost::attachWebView() {
  auto& state = *state_;
  if (!state.web) {
    state.web = makeWebView();
    state.webIdentity = state.madeWebIdentity;
  }
  WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  WKDocumentModality& modality = documentModality();
  modality.onFailure = [weak] {
    // An exchange that fails after its note was revoked (the user left it,
    // or its next page never came) concerns no note any more: the status
    // line now belongs to the screen the user went to.
    if (!weak || !weak->state_->binding) return;
    // False means the host went away while its owner was being told, so its failure handler must
    // not be read.
    if (!weak->status(kModalityFailureText)) return;
    if (auto callback = weak->modalityFailureHandler_) callback();
  };
  modality.attach(state.web, state.summary.operation);
  if (environment_.windowSystem) environment_.windowSystem->attachHistory(*state.web, weak);

  // Captured by value: messages from this view keep its identity after state.webIdentity has moved
  // on to a successor.
  std::uint64_t identity = state.webIdentity;
  // The listener it replaces may be running: it was built to touch nothing
  // of itself after its call into the host returns.
  viewListener_ = std::make_unique<ViewListener>(weak, identity);
  state.web->setListener(viewListener_->weakPtr());
  state.web->addScriptMessageHandler(kHandler, [weak, identity](const ScriptMessage& message) {
    if (weak) weak->receiveScriptMessage(identity, message);
  });
  // Top frame only, in the private world: the page's own scripts and any
  // frame inside it never see the bridge or the handler.
  state.web->addUserScript(state.scriptText, UserScriptInjectionTime::documentEnd);
  state.web->setTransparentBackground(true);
  environment_.views->placeWebView(*state.web);
}

// Unhooks the old view completely before its successor is made. The local pointer keeps it alive
// through the steps below, each of which still needs it.
void EditorHost::replaceWebView() {
  auto& state = *state_;
  std::shared_ptr<WebView> old = std::move(state.web);
  if (old) {
    documentModality().detach();
    if (environment_.windowSystem) environment_.windowSystem->detachHistory(*old);
    // The listener and the script handler go before stopLoading, so whatever the interrupted load
    // reports does not reach the host as a failure.
    old->setListener({});
    old->removeScriptMessageHandler(kHandler);
    old->stopLoading();
    environment_.views->removeWebView(*old);
  }
  state.web = makeWebView();
  // attachWebView sets the identity only for a view it makes itself. Without this line the new
  // view would be wired with the old identity.
  state.webIdentity = state.madeWebIdentity;
  attachWebView();
}

// Starts the clock for one session's loading. The timer acts only if that same session is still
// bound, not stopped and not yet applied, so a deadline left from an earlier note cannot fail the
// next one.
void EditorHost::beginInitialization(std::optional<Nanoseconds> since) {
  auto& state = *state_;
  state.initializationStage = InitializationStage::starting;
  state.initializationFailureCode.reset();
  WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  startLoadingPresentation(since);
  // Showing the loading cover may end the host, and `state` with it. Nothing of either may be
  // touched before this test.
  if (!weak) return;
  std::optional<std::string> session = sessionOf(state.binding);
  state.initializationTask.cancel();
  auto limit = std::chrono::duration_cast<Nanoseconds>(
      std::chrono::duration<double>(state.initializationTimeout));
  state.initializationTask.start(*environment_.executor, ClockKind::uptime, limit, [weak, session] {
    if (!weak) return;
    auto& state = *weak->state_;
    if (sessionOf(state.binding) != session || state.stopped || state.applied) return;
    weak->initializationFailed("TIMEOUT");
  });
}

// Ends a session whose document was never applied. A session already stopped, released or applied
// is left as it is, apart from the history reset, so several failure sources may report the same
// breakdown and only the first one counts.
void EditorHost::initializationFailed(std::string_view reason) {
  auto& state = *state_;
  WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  resetHistory();
  if (!weak || state.stopped || !state.binding || state.applied) return;
  std::string code =
      "EDITOR." + std::string(rawValue(state.initializationStage)) + "." + std::string(reason);
  // The waiter is taken out of the state before it is called, so it is answered once even if its
  // callback comes back into the host.
  if (auto waiter = std::exchange(state.initialAdmissionWaiter, std::nullopt)) {
    if (waiter->done) waiter->done(false);
    if (!weak) return;
  }
  state.initializationFailureCode = code;
  state.initializationTask.cancel();
  // The binding is tested again because the waiter's callback above may have released it.
  if (state.binding) send("ERROR", kResetError);
  // Set before stopLoading, so that a load failure reported because of it finds the session
  // stopped and does not build a second code and cover.
  state.stopped = true;
  state.readOnly = true;
  state.timeout.cancel();
  if (state.web) state.web->stopLoading();
  cancelLoadingPresentation();
  if (!weak) return;
  // Whether anyone handles a retry is passed along with the text.
  showFailureCover("本文を読み込めませんでした。（確認コード: " + code + "）",
                   static_cast<bool>(onRetry));
  if (!weak) return;
  setPresentationVisible(true);
}

// The end of a broken exchange with the page, in one of three ways: a remote snapshot of an
// applied session is retired, a session not yet applied becomes a start-up failure, and any other
// session is stopped with its draft kept on screen.
void EditorHost::fail() {
  auto& state = *state_;
  if (state.remoteFailureTerminal) return;
  // A session already stopped has told the page and the user once; a late
  // timer or sender must not repeat the ERROR frame and the status.
  if (state.stopped) return;
  WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  // A failed remote exchange returns from here without setting `stopped` in this method. The
  // longer text tells the user that editing has halted and that the note must be reopened.
  if (state.applied && state.outstandingSnapshot && state.outstandingSnapshot->reason == "REMOTE") {
    retireOutstandingRemote(true, true);
    if (!weak) return;
    send("ERROR", kResetError);
    status(kRemoteProtocolFailureText);
    return;
  }
  resetHistory();
  if (!weak) return;
  if (!state.applied) {
    initializationFailed("BRIDGE_FAILED");
    return;
  }
  send("ERROR", kResetError);
  state.stopped = true;
  state.transfer.reset();
  state.timeout.cancel();
  status("接続検証に失敗・原稿保持");
}

// Before the document is applied a stray navigation is a start-up failure, with the cover that
// goes with it. Afterwards the session is revoked, and the code reads, for example,
// EDITOR.APPLIED.COMMIT_REJECTED.
void EditorHost::unexpectedNavigation(std::string_view reason) {
  auto& state = *state_;
  if (state.stopped || !state.binding) return;
  if (!state.applied) {
    initializationFailed(reason);
    return;
  }
  std::string code = "EDITOR.APPLIED." + std::string(reason);
  WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  revoke(EditorRevokeReason::navigated);
  if (!weak) return;
  state.initializationFailureCode = code;
  std::string text =
      "予期しない画面移動を停止しました。本文を開き直してください。（確認コード: " + code + "）";
  auto& views = *environment_.views;
  views.setFailureLabel(text);
  views.setCoverHidden(false);
  views.setFailureLabelHidden(false);
  // No retry is offered, since the session has been revoked. The text asks the user to reopen the
  // note instead.
  views.setRetryButtonHidden(true);
  setPresentationVisible(true);
  if (!weak) return;
  status(std::move(text));
}

// Decides each load the view wants to make. A replaced view or a stopped session is simply
// refused, without reporting a new failure.
NavigationDecision EditorHost::navigationPolicy(std::uint64_t webIdentity,
                                                const NavigationAction& action) {
  auto& state = *state_;
  if (webIdentity != state.webIdentity || !state.web || state.stopped)
    return NavigationDecision::refuse;
  // Exactly one load: the editor page in the main frame, before it loaded.
  // A frame the engine cannot name counts as a subframe.
  if (action.frame == NavigationFrame::main && !state.loaded && editorURL(action.url))
    return NavigationDecision::allow;
  // A refused load also ends the session. This covers a subframe, a foreign address and a second
  // load of the editor page itself once `loaded` is set.
  unexpectedNavigation("NAVIGATION_REJECTED");
  return NavigationDecision::refuse;
}

void EditorHost::didCommit(std::uint64_t webIdentity) {
  auto& state = *state_;
  if (webIdentity != state.webIdentity || !state.web || state.stopped || !state.binding) return;
  keysAtLoad_ = state.web->keyRevision();
  // navigationPolicy judged the address that was asked for. This judges the one the view arrived
  // at, which a redirect can make different.
  if (!editorURL(state.web->currentURL())) unexpectedNavigation("COMMIT_REJECTED");
}

// Runs once for a view's load: `loaded` turns true here and a second finish returns at the first
// test. The steps below prepare the surroundings, then hand the session to the page.
void EditorHost::didFinish(std::uint64_t webIdentity) {
  auto& state = *state_;
  if (webIdentity != state.webIdentity || !state.web || state.loaded || state.stopped) return;
  if (!editorURL(state.web->currentURL()) || !state.binding) return;
  // Set before anything is called, because from this moment navigationPolicy allows no further
  // load.
  state.loaded = true;
  WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  applyFooterClearance();
  applyChatCover();
  if (!weak) return;
  // Copied out of callbacks_, so the function stays alive even if the callback replaces it or ends
  // the host.
  if (auto callback = callbacks_.onCursorDocumentReady) {
    callback();
    if (!weak) return;
  }
  documentModality().documentReady();
  // The callback and the modality may have released or stopped the session, and the binding is
  // dereferenced just below.
  if (!weak || !state.binding || state.stopped) return;
  state.initializationStage = InitializationStage::navigationFinished;

  const Binding& binding = *state.binding;
  // A note without a kind, or no note at all yet, is bootstrapped as RAW.
  json kind = "RAW";
  if (state.note) {
    if (const json* value = member(*state.note, "kind")) kind = *value;
  }
  PageFunctionCall call = EditorPage::bootstrap(json{{"session_id", binding.sessionID()},
                                                     {"document_handle", binding.handle()},
                                                     {"nonce", binding.nonce()},
                                                     {"readonly", state.readOnly},
                                                     {"kind", std::move(kind)}},
                                                state.summaryReveal);
  // A copy, since `binding` refers into the state and the page's answer may come after it has
  // changed.
  std::string session = binding.sessionID();
  callPage<EditorHost>(*state.web, std::move(call), weak,
                       [session](EditorHost* self, const PageCallResult& result) {
                         // Only a failed call matters here. Success says merely that the call ran,
                         // so neither the stage nor `ready` moves on it.
                         if (result.succeeded || !self) return;
                         auto& state = *self->state_;
                         if (sessionOf(state.binding) != session || state.stopped) return;
                         self->initializationFailed("BOOTSTRAP_FAILED");
                       });
}

// Has no test for a stopped or applied session, since initializationFailed makes both. A failure
// reported after the document was applied therefore shows no cover.
void EditorHost::didFailNavigation(std::uint64_t webIdentity) {
  if (webIdentity != state_->webIdentity || !state_->web) return;
  initializationFailed("NAVIGATION_FAILED");
}

// Before the document is applied, losing the process is a start-up failure. Afterwards the page's
// unsaved text went with it, so the session is revoked and the user is told that it cannot be
// restored.
void EditorHost::webProcessTerminated(std::uint64_t webIdentity) {
  auto& state = *state_;
  if (webIdentity != state.webIdentity || !state.web || state.stopped) return;
  if (!state.applied) {
    initializationFailed("PROCESS_TERMINATED");
    return;
  }
  WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  revoke(EditorRevokeReason::navigated);
  if (!weak) return;
  status("エディターが終了しました。未保存原稿は復元できません。");
}

// Starts the ten seconds afresh: an earlier deadline is cancelled, so one runs at a time. The
// session is captured so that a late expiry cannot fail another note.
void EditorHost::armTimeout() {
  auto& state = *state_;
  state.timeout.cancel();
  WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  std::optional<std::string> session = sessionOf(state.binding);
  state.timeout.start(*environment_.executor, ClockKind::uptime, kProtocolTimeout, [weak, session] {
    if (!weak) return;
    auto& state = *weak->state_;
    if (sessionOf(state.binding) != session) return;
    // Cleared here because the early returns in fail() do not clear the transfer themselves.
    state.transfer.reset();
    weak->fail();
  });
}

// Answers the caller waiting for the first document, at most once. Yes needs the waiter's session
// to be applied and running with nothing typed, composed or waiting to be undone. If the document
// was admitted at revision 4 and the draft is now at 5, the answer is no.
void EditorHost::finishInitialAdmission() {
  auto& state = *state_;
  auto waiter = std::exchange(state.initialAdmissionWaiter, std::nullopt);
  if (!waiter) return;
  // The caller's own condition is asked first and the state is read after it, so anything that
  // call changes still counts. A waiter without a condition is turned down.
  bool admitted = waiter->current && waiter->current();
  admitted = admitted && state.binding && state.binding->sessionID() == waiter->session &&
             state.applied && !state.stopped && !state.initializationFailureCode &&
             state.initialAdmissionRevision &&
             *state.initialAdmissionRevision == state.draftState.latestRevision() &&
             !state.pendingChatUndo && !hasEditorDraft() && !state.composition;
  if (waiter->done) waiter->done(admitted);
}

// True when a read-only note can be left at once: it is fully shown, and no draft, undo, snapshot
// or remote change is still open. An editable note gets false here whatever its state.
bool EditorHost::readOnlyReadyForNavigation() const {
  const auto& state = *state_;
  return state.readOnly && state.binding && !state.stopped && state.ready && state.applied &&
         !state.pendingChatUndo && !hasEditorDraft() && !state.outstandingSnapshot &&
         !state.pendingRemote && !state.settingsObscured;
}

std::optional<bool> EditorHost::genuineBool(const json* value) {
  return editor_host::genuineBool(value);
}

// Tells the owner and returns whether the host survived it, so callers must stop on false. The
// local pointer keeps the owner alive during the call even if the callbacks are replaced. Without
// an owner the text is dropped and the result is true.
bool EditorHost::status(std::string text) {
  WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  if (std::shared_ptr<NoteEditorOwnerHost> owner = callbacks_.owner)
    owner->statusChanged(std::move(text));
  return static_cast<bool>(weak);
}

}  // namespace norvale
