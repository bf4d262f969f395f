#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "features/notes/editor/host/EditorImageDocument.h"
#include "features/notes/editor/host/NoteDepartureEditor.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/editor/host/SummaryEditor.h"
#include "features/notes/editor/rules/EditorHistoryAction.h"
#include "features/notes/editor/rules/RecoveryDepartureReceipt.h"
#include "features/notes/editor/rules/SummaryAdmission.h"
#include "features/notes/editor/rules/SummaryInputReceipt.h"
#include "features/notes/editor/rules/SummaryInputState.h"
#include "platform/ui/NoteImageDropEditor.h"

namespace norvale {

class Clock;
class EditorHistoryComparison;
class EditorHost;
class EditorHostRewriteEditor;
class EditorHostViews;
class EditorLoadingCover;
class EditorNoteDocument;
class EditorNoteImages;
class EditorNoteRewrite;
class EditorPageMessages;
class EditorSaveRecovery;
class EditorSummaryHandOff;
class EditorUndoHistory;
class EditorWindowSystem;
class Executor;
class NoteRewriteCoordinator;
class TaskScope;
class WKDocumentModality;
class WebView;
template <std::size_t Arity>
class PageFunction;
class WebViewFactory;
struct EditorHostState;
struct EditorRecoveryCommit;
struct EditorSummarySession;
struct PageCallResult;
struct PageFunctionCall;
struct NavigationAction;
struct NoteRewriteUndoTarget;
struct ScriptMessage;
enum class NavigationDecision;

// What an editor host is built from; the composition root fills it once.
struct EditorHostEnvironment {
  WebViewFactory* webViews = nullptr;
  Executor* executor = nullptr;
  // The native views of the pane.
  std::shared_ptr<EditorHostViews> views;
  // The packaged resources root: "index.html", "editor.css", "editor.js".
  std::filesystem::path resources;
  // The rate and transfer clock of the inbound validators; the system
  // uptime when null.
  const Clock* validatorClock = nullptr;
  // Routes each new web view's Edit menu and undo keys to the host and
  // tells where keyboard input goes. None: no native history routing, and
  // no history action is ever eligible.
  std::shared_ptr<EditorWindowSystem> windowSystem;
};

// The native host of the note editor page. It owns the pane's views and the
// page's web view (a new one for every document session), the private scheme
// "norvale-jp-editor" that serves only the page's "index.html" and
// "editor.css", the content world "NorvaleJPEditor" with the injected
// "editor.js" and the "editor" message handler, and everything a document
// session holds: its binding, the frame protocol with the page, the
// document transfers, the undo history mirror, the loading cover and the
// guarded hand-offs of the document to summaries, save recovery and history
// comparison.
//
// Trust: the page is untrusted. The engine names neither the frame, the
// origin nor the world of a message, so the host relies on the view's shape:
// the handler exists only in the private world, the script is injected into
// the top frame only, exactly one main-frame load of the editor URL is
// allowed and nothing after it, every message is checked against the view's
// current URL, and only string bodies are delivered. Every frame then passes
// the session's EnvelopeValidator before any handler sees it.
//
// Main thread only. Callbacks run from web view events, page answers and
// timers, synchronously from within the frame handlers, and from bind and
// revoke; they may re-enter the host. Stale work is recognised by the
// session id of the binding captured when it began.
//
// The member functions are defined by concern, one source file each:
// EditorHost.cpp (host, web view, start-up, navigation, failures, protocol
// timer), EditorHostProtocol.cpp (admission, acknowledgement, dispatch to
// the page's messages), EditorHostDocument.cpp (document session; its
// snapshot calls answered by the document), EditorHostLoading.cpp (loading
// presentation and visibility), EditorHostSummary.cpp (with the input
// projection), EditorHostRecovery.cpp (the save recovery calls, answered by
// its hand-off), EditorHostRewrite.cpp (the note rewrite calls, answered by
// its road through the page). The page's messages once admitted
// (EditorPageMessages), the undo history mirror (EditorUndoHistory), the
// history comparison's hand-off (EditorHistoryComparison), the loading cover
// (EditorLoadingCover), the summary hand-off (EditorSummaryHandOff), the save
// recovery hand-off (EditorSaveRecovery), the note rewrite's road through
// the page (EditorNoteRewrite) and the document as the page shows it
// (EditorNoteDocument) are classes of their own.
class EditorHost final : public NoteEditorHost,
                         public SummaryEditor,
                         public NoteImageDropEditor,
                         public NoteDepartureEditor {
 public:
  static constexpr char kWorld[] = "NorvaleJPEditor";
  static constexpr char kHandler[] = "editor";
  static constexpr char kPageURL[] = "norvale-jp-editor://bundle/index.html";
  static constexpr char kScriptName[] = "editor.js";

  // ====================================================================
  // Construction (EditorHost.cpp)
  // ====================================================================
  // Throws when "editor.js" cannot be read from the resources root.
  // `initializationTimeout` in seconds: 15 unless finite and above 0; at
  // most 60.
  EditorHost(EditorHostEnvironment environment, double initializationTimeout);
  ~EditorHost() override;
  EditorHost(const EditorHost&) = delete;
  EditorHost& operator=(const EditorHost&) = delete;

  // ====================================================================
  // EditorPane
  // ====================================================================
  void revoke(EditorRevokeReason reason) override;                // Document
  void setSettingsObscured(bool obscured) override;               // Loading
  void setRecordingFooterVisible(bool visible) override;          // Loading
  void setTopInset(double inset) override;                        // EditorHost.cpp
  void setChatCover(double height) override;                      // Loading
  void stopImageWork() override;                                  // EditorHost.cpp
  std::optional<std::uint64_t> liveWebIdentity() const override;  // EditorHost.cpp
  // The web view liveWebIdentity() names; none while it names none.
  std::shared_ptr<WebView> liveWebView() const;
  NoteImageDropEditor* imageDropEditor() override;  // EditorHost.cpp
  bool ownsKeyboardFocus() const override;          // EditorHost.cpp
  void focusEditor() override;                      // EditorHost.cpp

  // ====================================================================
  // NoteEditorHost: state the note documents read or set (EditorHost.cpp)
  // ====================================================================
  std::uint64_t serial() const override;
  const std::optional<Binding>& binding() const override;
  bool hasPendingChatUndo() const override;
  bool awaitingFetchedNote() const override;
  void setAwaitingFetchedNote(bool awaiting) override;
  bool saveBusy() const override;
  void setSaveBusy(bool busy) override;
  bool stopped() const override;
  bool remoteFailureTerminal() const override;
  bool recoveryPending() const override;
  void setRecoveryPending(bool pending) override;
  std::optional<NoteHistoryComparisonProof> historyComparisonProof() const override;
  void clearHistoryComparisonProof() override;
  bool hasPendingComparison() const override;
  void setPendingComparison(const nlohmann::json& note) override;
  std::optional<RecoveryHold> recoveryHold() const override;
  bool hasOutstandingSnapshot() const override;
  bool hasReleaseRecoveryCommit() const override;
  bool acknowledgedRecoveryDeparture() const override;
  void acknowledgeRecoveryDeparture() override;
  std::string_view initializationStage() const override;
  std::optional<std::string> initializationFailureCode() const override;
  bool settingsObscured() const override;
  bool modalInputInhibited() const override;
  std::optional<std::int64_t> initialAdmissionRevision() const override;
  std::int64_t latestDraftRevision() const override;
  NoteImageAuthoringPort& imageAuthoring() override;
  Callbacks& callbacks() override;
  SummaryEditor* summaryEditor() override { return this; }
  NoteDepartureEditor* departureEditor() override { return this; }

  // ====================================================================
  // New images (EditorHostImages.cpp)
  // ====================================================================
  // Replaces the image authoring the note saves and the page's image
  // commands reach; made once with the host by the application.
  void installImageAuthoring(std::unique_ptr<NoteImageAuthoringPort> authoring);
  // The document a new image would go into, or none while the host shows
  // no applied note with an integer revision and a string kind. Its
  // `editable` holds only while native code may change it now: writable,
  // nothing held, in flight or covering it.
  std::optional<EditorImageDocument> imageDocument() const;
  // The applied note as the service sent it, or null while imageDocument()
  // has none.
  const nlohmann::json* imageNote() const;
  // The host shows its note to the user now: presented, not covered by the
  // settings, its view shown and input not held by a modal surface.
  bool imagesShown() const;
  // What giving an earlier image's placement back to the page came to.
  enum class ImagePlacementRestore { taken, refused, pageFailed };
  // Hands the page `body` (the note save request that placed an earlier
  // image, of document kind `kind`) to apply as the edit `editID`: one
  // BEGIN, one CHUNK per 64 KiB, one END, each answered true or false by the
  // page. Only while the editor shows that kind, clean, with nothing in
  // flight; any change of binding, draft or web view between the messages
  // stops it. Throws only when `body` cannot be encoded.
  Task<ImagePlacementRestore> restoreImagePlacement(std::string kind, nlohmann::json body,
                                                    std::string editID);
  // The image actions on the note's images (previews, copy, download);
  // installed once with the host by the application, before its first web
  // view.
  void installNoteImages(std::shared_ptr<EditorNoteImages> images);

  // ====================================================================
  // NoteImageDropEditor: one image file dropped onto the note
  // (EditorHostImages.cpp)
  // ====================================================================
  bool webCreated() const override;
  bool loaded() const override;
  std::optional<NoteImageDropPresentation> noteImageDropPresentation() const override;
  // Asks the page where the image will go, then hands the file to the
  // image authoring as an import; true when the page was asked.
  bool dropNoteImage(const std::vector<std::string>& fileURLs) override;

  // ====================================================================
  // Host, web view, start-up, failures (EditorHost.cpp)
  // ====================================================================
  // The web view of the current session; null before the first bind.
  WebView* web() const;
  std::shared_ptr<WebView> makeWebView();
  void attachWebView();
  void replaceWebView();
  // `since`: the start of the loading presentation (uptime clock).
  void beginInitialization(std::optional<Nanoseconds> since);
  void initializationFailed(std::string_view reason);
  // The protocol failure: every refused frame, the protocol timer.
  void fail();
  void unexpectedNavigation(std::string_view reason);
  NavigationDecision navigationPolicy(std::uint64_t webIdentity, const NavigationAction& action);
  void armTimeout();
  void finishInitialAdmission();
  bool readOnlyReadyForNavigation() const override;
  // A page reply read as a genuine JSON boolean; none for anything else,
  // the numbers 0 and 1 included.
  static std::optional<bool> genuineBool(const nlohmann::json* value);

  // ====================================================================
  // Frame protocol (EditorHostProtocol.cpp)
  // ====================================================================
  // A message posted to "editor" in the web view `webIdentity`.
  void receiveScriptMessage(std::uint64_t webIdentity, const ScriptMessage& message);

  // ====================================================================
  // Document session and snapshot transfer (EditorHostDocument.cpp)
  // ====================================================================
  void bind(const nlohmann::json& note, bool readOnly, bool revealSummary) override;
  void send(std::string_view type, const nlohmann::json& payload) override;
  void snapshot(const nlohmann::json& document, std::string_view reason,
                std::optional<std::string> editID, std::optional<std::int64_t> localRevision,
                std::optional<std::string> transferID);
  // The session's first snapshot: the bound note, from the text `bind`
  // wrote ahead when there is one.
  void initialSnapshot();
  // A snapshot of `document` whose text is already written; `sha256` is its
  // digest in hex, or empty when not yet taken.
  void snapshotOfText(const nlohmann::json& document, std::string_view reason,
                      std::optional<std::string> editID, std::optional<std::int64_t> localRevision,
                      std::optional<std::string> transferID, std::string text, std::string sha256);
  bool acceptSnapshotApplied(const nlohmann::json& payload);
  bool acceptSnapshotRejection(const nlohmann::json& payload);
  bool acceptUnmergedRemote(const nlohmann::json& payload);
  bool acceptRefusedSave(const nlohmann::json& payload);
  bool acceptUnreadTransfer(const nlohmann::json& payload);
  void remote(const nlohmann::json& note) override;
  void bufferRemote(const nlohmann::json& note);
  void drainRemote() override;
  void retireOutstandingRemote(bool terminal, bool nativeProtocolFailure) override;
  void committed(const nlohmann::json& document, std::string editID, std::int64_t localRevision,
                 std::string session);
  Task<bool> waitForInitialAdmission(std::string session, std::function<bool()> isCurrent) override;
  void cancelInitialAdmissionWait();
  bool hasEditorDraft() const override;

  // ====================================================================
  // History (EditorUndoHistory) and input projection (EditorHostSummary.cpp)
  // ====================================================================
  void resetHistory() override;
  bool historyEligible() const;
  bool canRedoHistory() const;
  bool performHistory(EditorHistoryAction action);
  bool performMenuHistory(EditorHistoryAction action, const WebView* from);
  bool ownsHistoryMenuContext(const WebView* web) const;
  void refreshInputProjection() override;
  // Where keyboard input goes, as the window system tells it: whether the
  // editor's web view (or a view inside it) has its window's focus, and
  // whether that window is the key window. False without a window system:
  // no history action is then eligible.
  bool webViewFocused() const;
  bool keyWindow() const;

  // ====================================================================
  // Loading presentation and visibility (EditorHostLoading.cpp)
  // ====================================================================
  void beginNoteFetch();
  void startLoadingPresentation(std::optional<Nanoseconds> since) override;
  void cancelLoadingPresentation() override;
  void revealLoadedBody(bool initial);
  void setPresentationVisible(bool visible) override;
  void showFailureCover(std::string text, bool retryEnabled) override;
  void retryLoading();
  void presentSummaryWriting(bool visible);
  WKDocumentModality& documentModality();
  bool documentModalityAcknowledged() const override;
  void setModalityFailureHandler(std::function<void()> handler) override {
    modalityFailureHandler_ = std::move(handler);
  }
  void setModalInputInhibited(bool inhibited, bool retry,
                              std::function<void(bool)> completion) override;
  void applyFooterClearance();
  void applyChatCover();

  // ====================================================================
  // Summary input hand-off (EditorSummaryHandOff)
  // ====================================================================
  Task<SummaryInputReceipt> prepareSummaryInput(std::string operation,
                                                std::function<bool()> isCurrent) override;
  bool ownsSummaryInput(const SummaryInputReceipt& receipt) const override;
  bool canPrepareSummaryInput() const override;
  bool summaryReady() const;
  Task<std::optional<SummaryAdmission>> acquireSummary(std::string operation) override;
  bool ownsSummary(const SummaryAdmission& admission) const override;
  Task<bool> awaitSummaryReplacement(std::string operation, std::string previousSession,
                                     std::function<bool()> isCurrent) override;
  // The operation that holds the summary slot.
  const std::optional<std::string>& summaryOperation() const override;
  // A caller's release of its admission: frees the slot when it still names
  // `operation`, then applies the remote changes held back meanwhile.
  bool releaseSummaryOperation(const std::string& operation) override;

  // ====================================================================
  // Save recovery hand-off (EditorSaveRecovery)
  // ====================================================================
  bool writableRecoveryOwner() const override;
  bool recoveryLatestReady() const override;
  Task<bool> preflightRecoveryCommit(const nlohmann::json& note, std::string operation,
                                     std::string editID, std::int64_t localRevision,
                                     std::string session) override;
  Task<bool> prepareRecoveryDelivery(const nlohmann::json& note, std::string operation,
                                     std::string editID, std::int64_t localRevision,
                                     std::string session) override;
  Task<bool> prepareRecoveryLatest(std::string operation, std::optional<std::string> editID,
                                   std::optional<std::int64_t> submittedLocalRevision) override;
  bool recoveredCommit(const nlohmann::json& note, std::string editID, std::int64_t localRevision,
                       std::string session) override;
  Task<NoteInputReleaseObservation> releaseRecoveryInput(std::string outcome) override;
  Task<std::optional<RecoveryDepartureReceipt>> prepareRecoveryDeparture(
      std::string operation) override;
  bool ownsRecoveryDeparture(const RecoveryDepartureReceipt& receipt) const override;
  void markRecoveryDeliveryUncertain();
  void resetRecoveryDelivery();
  void observeRecoveryAuthoring(std::int64_t local, std::optional<std::string> validatedEditID,
                                const nlohmann::json* request);

  // ====================================================================
  // History comparison hand-off (EditorHistoryComparison)
  // ====================================================================
  bool ownsHistoryComparison(const NoteHistoryComparisonProof& proof) const override;
  Task<bool> preflightHistoryComparison(std::string operation,
                                        NoteHistoryComparisonProof proof) override;
  bool historyReplacementReady(std::string_view session, std::string_view handle,
                               std::string_view nonce) const override;

  // ====================================================================
  // Note rewrite review and status (EditorNoteRewrite)
  // ====================================================================
  // The rewrite whose undo history request the page sent last; null when
  // none.
  const std::shared_ptr<NoteRewriteCoordinator>& activeRewriteHistory() const;
  // Shows a proposed rewrite inside the note for the user to review.
  // `completion` gets the page's decision, or none when the review cannot be
  // shown or the decision is unusable; it never runs inside this call. A
  // review closed or replaced before the page answered gets no completion.
  void showRewriteReview(const nlohmann::json& candidate, const nlohmann::json& witness,
                         std::int64_t remainingMS,
                         std::function<void(std::optional<nlohmann::json>)> completion);
  void focusRewriteReview();
  void closeRewriteReview();
  // The page's account of the rewrite it holds. Throws SummaryInputFailure:
  // blocked without a rewrite identity or for a reply off its shape,
  // changed or timedOut when the page call fails.
  Task<nlohmann::json> rewriteStatus();
  // This host as the rewrite binding uses it; the same object for the
  // host's whole life, gone with it.
  std::shared_ptr<RewriteEditor> rewriteEditor() override;
  bool inputUnsettled() const override;
  Task<void> settleInput() override;

  // The rewrite's road through the page (RewriteEditor has the contracts).
  // Each throws SummaryInputFailure where a refusal is an answer.
  Task<nlohmann::json> rewriteTarget(std::string operation, std::function<bool()> isCurrent);
  // Sends the proposal to the page, which holds its input for it; the
  // page's PREPARED receipt, whose digest names the proposal. Throws changed
  // before anything is held, blocked afterwards (the identity then stays
  // for the release).
  Task<nlohmann::json> prepareRewrite(nlohmann::json identity, nlohmann::json candidate,
                                      nlohmann::json target);
  // Sends the saved note to the page; true once its APPLIED receipt came.
  // `applyHash`: the apply request's digest, 64 lower-case hex digits.
  Task<bool> publishRewrite(nlohmann::json note, std::string applyHash);
  Task<bool> publishRewriteHistory(nlohmann::json note, nlohmann::json metadata,
                                   std::string applyHash);
  Task<bool> releaseRewrite(std::string reason);
  Task<bool> abandonUnpreparedRewrite();
  bool canUndoRewrite(const NoteRewriteUndoTarget& target) const;
  // Asks the page to undo the applied rewrite; a page that does not take
  // it ends the wait and says so through onStatus.
  void undoRewrite(const NoteRewriteUndoTarget& target);
  void registerRewriteHistoryOwner(const std::string& candidateID,
                                   std::shared_ptr<NoteRewriteCoordinator> owner);

  // ====================================================================
  // Callbacks beyond NoteEditorHost::Callbacks (and NoteEditorHost::onRetry)
  // ====================================================================
  std::function<void(const std::shared_ptr<NoteRewriteCoordinator>&)> onRewriteHistoryAttention;

  // ====================================================================
  // Tests
  // ====================================================================
  EditorHostState& stateForTesting() { return *state_; }
  const EditorHostState& state() const { return *state_; }

 private:
  // --- web view events (EditorHost.cpp) ---
  void didCommit(std::uint64_t webIdentity);
  void didFinish(std::uint64_t webIdentity);
  void didFailNavigation(std::uint64_t webIdentity);
  void webProcessTerminated(std::uint64_t webIdentity);
  // Reports `text` through onStatus; false when the host went away inside.
  bool status(std::string text);

  // Whether the page's input is held for a save's result on its way in.
  bool deliveringSave() const;

  // --- frame protocol (EditorHostProtocol.cpp) ---
  void dispatch(const nlohmann::json& frame, bool duplicate);

  // A history request the host does not take (EditorHostRewrite.cpp): the
  // page is asked to give back the input it holds for it; only a page that
  // will not fails the editor.
  void declineRewriteHistoryRequest(const nlohmann::json& payload);

  // --- summary hand-off (EditorHostSummary.cpp) ---
  // What the hand-off sees of the session now.
  EditorSummarySession summarySession() const;
  // Calls the current session's page; none when there is none, the call
  // failed, or the web view or the session changed or stopped before the
  // answer came.
  Task<std::optional<nlohmann::json>> sessionPageCall(PageFunctionCall call);

  // --- document session (EditorHostDocument.cpp) ---
  // The tasks the document session and the history start; made on first
  // use, destroyed with the host.
  TaskScope& documentTasks();
  // The page call of a frame failed (see send).
  void frameDeliveryFailed(const std::string& session,
                           const std::optional<std::string>& historyRequest,
                           const std::optional<EditorRecoveryCommit>& deliveredCommit);
  // The note has not moved since the session's first document was applied
  // and nothing holds the page.
  bool initialAdmissionHolds() const;

  // --- input projection (EditorHostSummary.cpp) ---
  Task<void> projectInput(std::string token);

  EditorHostEnvironment environment_;
  std::unique_ptr<EditorHostState> state_;
  Callbacks callbacks_;
  // The application's handler of a page that lost its modality.
  std::function<void()> modalityFailureHandler_;
  std::uint64_t serial_;
  // Made on first use.
  std::shared_ptr<EditorHostRewriteEditor> rewriteEditor_;
  // What the undo history mirror may see and do of this host.
  class UndoHistoryHost;
  std::unique_ptr<UndoHistoryHost> undoHistoryHost_;
  std::unique_ptr<EditorUndoHistory> undoHistory_;
  class ComparisonHost;
  std::unique_ptr<ComparisonHost> comparisonHost_;
  std::unique_ptr<EditorHistoryComparison> comparison_;
  class SummaryHandOffHost;
  std::unique_ptr<SummaryHandOffHost> summaryHost_;
  std::unique_ptr<EditorSummaryHandOff> summary_;
  class LoadingCoverHost;
  std::unique_ptr<LoadingCoverHost> loadingCoverHost_;
  std::unique_ptr<EditorLoadingCover> loadingCover_;
  class SaveRecoveryHost;
  std::unique_ptr<SaveRecoveryHost> saveRecoveryHost_;
  std::unique_ptr<EditorSaveRecovery> saveRecovery_;
  class NoteRewriteHost;
  std::unique_ptr<NoteRewriteHost> rewriteHost_;
  std::unique_ptr<EditorNoteRewrite> rewrite_;
  class NoteDocumentHost;
  std::unique_ptr<NoteDocumentHost> documentHost_;
  std::unique_ptr<EditorNoteDocument> document_;
  class ViewListener;
  std::unique_ptr<ViewListener> viewListener_;
  class PageMessagesHost;
  std::unique_ptr<PageMessagesHost> messagesHost_;
  // Just before the factory: gone before any state its handlers' closures
  // could reach while the host goes.
  std::unique_ptr<EditorPageMessages> messages_;
  // The view and its key revision the page last settled its input at.
  std::pair<std::uint64_t, std::uint64_t> settledKeys_{0, 0};
  // The view's key revision when its page loaded.
  std::uint64_t keysAtLoad_ = 0;
  // Last: closures handed to the web view, the modality and timers hold its
  // pointers, which turn null before any other member goes.
  WeakPtrFactory<EditorHost> weakFactory_{this};
};

}  // namespace norvale
