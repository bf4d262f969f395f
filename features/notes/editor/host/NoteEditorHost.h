#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Clock.h"
#include "base/async/Task.h"
#include "base/bridge/Binding.h"
#include "features/notes/document/rules/NoteHistoryComparisonProof.h"
#include "features/notes/document/rules/NoteInputReleaseObservation.h"
#include "features/notes/editor/host/EditorPane.h"

namespace norvale {

class NoteDepartureEditor;
class NoteEditorOwnerHost;
class NoteEditorSaveHost;
class NoteImageAuthoringPort;
class RewriteEditor;
class SummaryEditor;

// What the note documents ask of the editor pane host: its identity, the
// document binding, the loading cover, the save and recovery hand-offs and
// its callbacks. The editor's host implements it. Main thread only; the
// callbacks run from the main loop and may re-enter the host.
class NoteEditorHost : public EditorPane {
 public:
  // The hold of a recovery delivery.
  struct RecoveryHold {
    std::shared_ptr<const nlohmann::json> request;
    bool confirmed = false;
  };

  // Whom the editor reports to. `owner` is installed when the editor is
  // attached, `save` is replaced for each save; both are shared so that a
  // report keeps its receiver alive while it replaces it. `onRevoked` is
  // bound again by each save and `onRewriteBindingAccepted` by each load.
  struct Callbacks {
    std::shared_ptr<NoteEditorOwnerHost> owner;
    std::shared_ptr<NoteEditorSaveHost> save;
    std::function<void()> onRevoked;
    std::function<void()> onRewriteBindingAccepted;
    // The page finished loading for the current session, before its first
    // state: the application's note control cursors follow the new page.
    std::function<void()> onCursorDocumentReady;
  };

  // Never reused by another host of the run.
  virtual std::uint64_t serial() const = 0;
  virtual const std::optional<Binding>& binding() const = 0;

  // --- state the note documents read or set ---
  virtual bool hasPendingChatUndo() const = 0;
  virtual bool awaitingFetchedNote() const = 0;
  virtual void setAwaitingFetchedNote(bool awaiting) = 0;
  virtual bool saveBusy() const = 0;
  virtual void setSaveBusy(bool busy) = 0;
  virtual bool stopped() const = 0;
  virtual bool remoteFailureTerminal() const = 0;
  virtual bool recoveryPending() const = 0;
  virtual void setRecoveryPending(bool pending) = 0;
  virtual std::optional<NoteHistoryComparisonProof> historyComparisonProof() const = 0;
  virtual void clearHistoryComparisonProof() = 0;
  virtual bool hasPendingComparison() const = 0;
  virtual void setPendingComparison(const nlohmann::json& note) = 0;
  virtual std::optional<RecoveryHold> recoveryHold() const = 0;
  virtual bool hasOutstandingSnapshot() const = 0;
  virtual bool hasReleaseRecoveryCommit() const = 0;
  virtual bool acknowledgedRecoveryDeparture() const = 0;
  virtual void acknowledgeRecoveryDeparture() = 0;
  // "STARTING", "NAVIGATION_FINISHED", "READY" or "APPLIED".
  virtual std::string_view initializationStage() const = 0;
  virtual std::optional<std::string> initializationFailureCode() const = 0;
  virtual bool settingsObscured() const = 0;
  virtual bool modalInputInhibited() const = 0;
  virtual std::optional<std::int64_t> initialAdmissionRevision() const = 0;
  virtual std::int64_t latestDraftRevision() const = 0;
  virtual NoteImageAuthoringPort& imageAuthoring() = 0;

  // --- the loading cover ---
  virtual void startLoadingPresentation(std::optional<Nanoseconds> since) = 0;
  virtual void cancelLoadingPresentation() = 0;
  virtual void setPresentationVisible(bool visible) = 0;
  // The failure text on the cover and the retry button's state.
  virtual void showFailureCover(std::string text, bool retryEnabled) = 0;
  std::function<void()> onRetry;

  // --- the document ---
  virtual void bind(const nlohmann::json& note, bool readOnly, bool revealSummary) = 0;
  virtual bool hasEditorDraft() const = 0;
  virtual void remote(const nlohmann::json& note) = 0;
  virtual void send(std::string_view type, const nlohmann::json& payload) = 0;
  virtual void resetHistory() = 0;
  virtual void drainRemote() = 0;
  virtual void retireOutstandingRemote(bool terminal, bool nativeProtocolFailure) = 0;
  virtual bool writableRecoveryOwner() const = 0;
  virtual bool recoveryLatestReady() const = 0;

  // --- asynchronous hand-offs ---
  virtual Task<bool> preflightRecoveryCommit(const nlohmann::json& note, std::string operation,
                                             std::string editID, std::int64_t localRevision,
                                             std::string session) = 0;
  // Fails with NoteSaveDeliveryFailure when the hold cannot be confirmed.
  virtual Task<bool> prepareRecoveryDelivery(const nlohmann::json& note, std::string operation,
                                             std::string editID, std::int64_t localRevision,
                                             std::string session) = 0;
  virtual Task<bool> prepareRecoveryLatest(std::string operation, std::optional<std::string> editID,
                                           std::optional<std::int64_t> submittedLocalRevision) = 0;
  virtual bool recoveredCommit(const nlohmann::json& note, std::string editID,
                               std::int64_t localRevision, std::string session) = 0;
  virtual Task<NoteInputReleaseObservation> releaseRecoveryInput(std::string outcome) = 0;
  virtual bool ownsHistoryComparison(const NoteHistoryComparisonProof& proof) const = 0;
  virtual bool historyReplacementReady(std::string_view session, std::string_view handle,
                                       std::string_view nonce) const = 0;
  virtual Task<bool> preflightHistoryComparison(std::string operation,
                                                NoteHistoryComparisonProof proof) = 0;
  virtual Task<bool> waitForInitialAdmission(std::string session,
                                             std::function<bool()> isCurrent) = 0;

  // The callbacks the note documents install.
  virtual Callbacks& callbacks() = 0;
  // Asks the page whether it holds meaningful text; the answer goes to
  // the owner host's inputProjected. Nothing for a host without a page.
  virtual void refreshInputProjection() {}
  // The summary hand-off of this editor; none when it cannot take summaries.
  virtual SummaryEditor* summaryEditor() { return nullptr; }
  // This editor as a navigation away from the note asks it; none when it
  // offers no such hand-off (the navigation then cannot settle a note).
  virtual NoteDepartureEditor* departureEditor() { return nullptr; }
  // This editor as the note rewrite uses it; none when it cannot show
  // rewrites.
  virtual std::shared_ptr<RewriteEditor> rewriteEditor() { return nullptr; }
  // Whether keys reached the page since it last settled its input: what
  // they typed may still be on its way to the page.
  virtual bool inputUnsettled() const { return false; }
  // One round trip to the page, within a second, after which native code
  // holds what the page was typed before it (the page reports its draft
  // and starts its save). A page that does not answer leaves native code
  // with what it holds. Never throws.
  virtual Task<void> settleInput() { co_return; }
};

}  // namespace norvale
