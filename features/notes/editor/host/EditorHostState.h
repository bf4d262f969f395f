#pragma once

// The stored state of one EditorHost, private to NorvaleJP/editor: every
// source file of the host reads and writes it through `EditorHost::state_`.
// One struct, in sections by the concern that decides on the members; each
// concern adds its own members to its own section only. Main thread only;
// nothing here does anything by itself.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/Clock.h"
#include "base/async/Executor.h"
#include "base/async/OneShotTimer.h"
#include "base/async/TaskScope.h"
#include "base/bridge/Binding.h"
#include "features/notes/document/rules/NoteHistoryComparisonProof.h"
#include "features/notes/editor/host/EditorSummarySlot.h"
#include "features/notes/editor/host/InitializationStage.h"
#include "features/notes/editor/host/NoStagedImages.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/editor/host/RewriteTransferStage.h"
#include "features/notes/editor/rules/ChunkTransfer.h"
#include "features/notes/editor/rules/EditorDraftState.h"
#include "features/notes/editor/rules/EditorHistoryState.h"
#include "features/notes/editor/rules/EnvelopeValidator.h"
#include "platform/panes/WKDocumentModality.h"

namespace norvale {

class EditorNoteImages;
class NoteRewriteCoordinator;
class WebView;

// A re-submitted save prepared for delivery to the page: the transfer id of
// the COMMIT snapshot that carries it, the edit, the session it belongs to,
// its submitted local revision, the server note's revision and order
// version after the save, and the draft's latest revision when prepared.
struct EditorRecoveryCommit {
  std::string transfer;
  std::string edit;
  std::string session;
  std::int64_t local = 0;
  std::int64_t revision = 0;
  std::int64_t order = 0;
  std::int64_t observedLocal = 0;
};

struct EditorHostState {
  // ======================================================================
  // Core: host, web view, start-up and frame protocol
  // ======================================================================
  InitializationStage initializationStage = InitializationStage::starting;
  std::optional<std::string> initializationFailureCode;
  // Start-up time limit in seconds (15 unless given 0 < t <= 60).
  double initializationTimeout = 15;
  // The start-up timer of the current session; 0 when none runs.
  OneShotTimer initializationTask;
  // The protocol timer (10 seconds between frames of an edit transfer); 0
  // when none is armed.
  OneShotTimer timeout;
  // The folder "index.html", "editor.css" and "editor.js" are read from.
  std::filesystem::path resources;
  // The text of "editor.js", injected into every session's web view.
  std::string scriptText;
  bool webCreated = false;
  std::shared_ptr<WebView> web;
  // Identity of `web`: a number no other web view of the run carries. The
  // web view's event and message closures capture it to tell a replaced
  // view's late events apart.
  std::uint64_t webIdentity = 0;
  std::optional<EnvelopeValidator> validator;
  std::optional<Binding> binding;
  // Number of the last outbound frame of this session.
  std::int64_t seq = 0;
  bool loaded = false;
  bool ready = false;
  bool applied = false;
  bool readOnly = true;
  bool stopped = false;

  // ======================================================================
  // Inbound handlers: composition, edit transfer, save in flight
  // ======================================================================
  std::optional<std::string> composition;
  std::optional<ChunkTransfer> transfer;
  bool saveBusy = false;

  // ======================================================================
  // Document session and snapshot transfer
  // ======================================================================
  struct InitialAdmissionWaiter {
    std::string session;
    std::function<bool()> current;
    std::function<void(bool)> done;
    // Tells this waiter apart from a later one when its caller goes away.
    std::uint64_t ticket = 0;
  };
  struct OutstandingSnapshot {
    std::string id;
    std::int64_t revision = 0;
    std::int64_t order = 0;
    std::string reason;  // "INITIAL", "COMMIT", "REMOTE" or "CONFLICT"
    std::optional<std::string> editID;
    std::optional<std::int64_t> localRevision;
  };
  // What was true when the outstanding REMOTE snapshot was sent.
  struct RemoteAdmissionWitness {
    std::string session;
    std::string handle;
    std::string nonce;
    std::string transfer;
    std::int64_t local = 0;
    std::int64_t revision = 0;
    std::int64_t order = 0;
    bool clean = false;
  };
  struct RetiredRemote {
    std::string id;
    std::int64_t revision = 0;
    std::int64_t order = 0;
  };
  // A remote copy that could not be reconciled; while set, no snapshot is
  // sent and no acknowledgement is taken.
  struct RemoteFailureTerminal {
    std::string session;
    std::string handle;
    std::string nonce;
    std::string id;
    std::int64_t revision = 0;
    std::int64_t order = 0;
    bool nativeProtocolFailure = false;
  };
  std::optional<InitialAdmissionWaiter> initialAdmissionWaiter;
  std::optional<std::int64_t> initialAdmissionRevision;
  std::optional<nlohmann::json> note;
  // The snapshot text of the bound note and its digest, written by `bind`
  // while the page loads and taken by the session's first snapshot.
  std::optional<std::string> initialSnapshotText;
  std::string initialSnapshotDigest;
  std::optional<nlohmann::json> pendingRemote;
  std::optional<OutstandingSnapshot> outstandingSnapshot;
  std::optional<nlohmann::json> outstandingDocument;
  std::optional<RemoteAdmissionWitness> remoteAdmissionWitness;
  std::optional<RetiredRemote> retiredRemote;
  std::optional<nlohmann::json> retiredRemoteDocument;
  std::optional<RemoteFailureTerminal> remoteFailureTerminal;
  EditorDraftState draftState;
  std::uint64_t lastInitialAdmissionTicket = 0;
  // See EditorHost::documentTasks().
  std::unique_ptr<TaskScope> documentTasks;

  // ======================================================================
  // History and input projection
  // ======================================================================
  EditorHistoryState historyState;
  // The 5-second watchdog of the pending history request; 0 when none.
  OneShotTimer historyTimeout;
  // Token of the latest input projection request (a lower-case UUID).
  std::string inputInspection;

  // ======================================================================
  // Loading presentation and pane visibility
  // ======================================================================
  // The loading cover itself is EditorLoadingCover.
  bool awaitingFetchedNote = false;
  bool summaryReveal = false;
  bool settingsObscured = false;
  bool presentationRequestedVisible = false;
  bool modalInputInhibited = false;
  bool recordingFooterVisible = false;
  // The height the chat over the note covers at the view's bottom.
  double chatCover = 0;
  // Made on first use, kept for the life of the host.
  std::unique_ptr<WKDocumentModality> documentModality;

  // ======================================================================
  // Summary input hand-off
  // ======================================================================
  // Kept by EditorSummaryHandOff.
  EditorSummarySlot summary;

  // ======================================================================
  // Save recovery hand-off
  // ======================================================================
  using RecoveryCommit = EditorRecoveryCommit;
  using RecoveryDeadlineScheduler =
      std::function<std::function<void()>(double seconds, std::function<void()> action)>;
  bool recoveryPending = false;
  std::optional<NoteEditorHost::RecoveryHold> recoveryHold;
  std::optional<RecoveryCommit> preparedRecoveryCommit;
  std::optional<RecoveryCommit> releaseRecoveryCommit;
  bool acknowledgedRecoveryDeparture = false;
  std::function<void()> deliveryDeadlineCancel;
  // Set by the host's constructor to its executor-backed default.
  RecoveryDeadlineScheduler recoveryDeadlineScheduler;

  // ======================================================================
  // History comparison hand-off
  // ======================================================================
  std::optional<NoteHistoryComparisonProof> historyComparisonProof;
  std::optional<nlohmann::json> pendingComparison;

  // ======================================================================
  // Note rewrite (the least the rewrite feature extends)
  // ======================================================================
  struct RewriteReceiptWaiter {
    std::string transfer;
    RewriteTransferStage stage = RewriteTransferStage::prepare;
    std::function<void(std::optional<nlohmann::json>)> done;
  };
  std::map<std::string, std::shared_ptr<NoteRewriteCoordinator>> rewriteHistoryOwners;
  std::shared_ptr<NoteRewriteCoordinator> activeRewriteHistory;
  std::optional<std::string> rewriteReviewID;
  std::optional<nlohmann::json> rewriteIdentity;
  std::optional<std::string> pendingChatUndo;
  std::optional<std::string> rewritePreparedToken;
  std::optional<nlohmann::json> rewriteExpectedNote;
  std::optional<RewriteReceiptWaiter> rewriteReceiptWaiter;

  // ======================================================================
  // Note images (the least the image feature extends)
  // ======================================================================
  // None until the image feature exists.
  std::shared_ptr<EditorNoteImages> noteImages;
  // The identity makeWebView gave the view it made last.
  std::uint64_t madeWebIdentity = 0;
  // What the note save asks of image authoring; no staged images yet.
  std::unique_ptr<NoteImageAuthoringPort> imageAuthoring = std::make_unique<NoStagedImages>();
  std::optional<std::string> pendingImageDrop;
};

}  // namespace norvale
