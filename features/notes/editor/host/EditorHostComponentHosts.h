/*
 * Forwards the calls of the editor host's components to the host, one small adapter class for each
 * component interface. Nested in EditorHost, the adapters can reach its private state, callbacks
 * and environment, and they keep no data but a reference to the host. Calls that concern the page
 * or the document go to the host's own methods. News for the pane's surroundings goes to the save
 * host, the owner host or a plain callback, and is dropped when none is set. Strings and tasks
 * taken by value are moved onward.
 */
#pragma once

// The editor host's side of its components' host interfaces: what each
// component may see and do of the host. Each holds the host, which owns the
// component and outlives it. For EditorHost.cpp only.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "features/notes/editor/host/EditorHistoryComparisonHost.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorHostViews.h"
#include "features/notes/editor/host/EditorLoadingCoverHost.h"
#include "features/notes/editor/host/EditorNoteDocumentHost.h"
#include "features/notes/editor/host/EditorNoteRewriteHost.h"
#include "features/notes/editor/host/EditorPageMessagesHost.h"
#include "features/notes/editor/host/EditorSaveRecoveryHost.h"
#include "features/notes/editor/host/EditorSummaryHandOffHost.h"
#include "features/notes/editor/host/EditorUndoHistoryHost.h"
#include "features/notes/editor/host/NoteEditorOwnerHost.h"
#include "features/notes/editor/host/NoteEditorSaveHost.h"

namespace norvale {

// Gives the undo history the two focus questions, the frame sender and the status line. Frames
// sent here share the sequence numbers of the host's other frames, since they all pass through
// EditorHost::send.
class EditorHost::UndoHistoryHost final : public EditorUndoHistoryHost {
 public:
  explicit UndoHistoryHost(EditorHost& host) : h_(host) {}

  bool webViewFocused() const override { return h_.webViewFocused(); }
  bool keyWindow() const override { return h_.keyWindow(); }
  void send(std::string_view type, const nlohmann::json& payload) override {
    h_.send(type, payload);
  }
  // The host's status returns a bool, which other adapters here hand back; this interface returns
  // nothing, so the result is dropped.
  void status(std::string text) override { h_.status(std::move(text)); }

 private:
  EditorHost& h_;
};

// Mixes host methods with direct reads of the host's state, so what it reports is the value at the
// moment of the call, not one from when the adapter was made.
class EditorHost::SummaryHandOffHost final : public EditorSummaryHandOffHost {
 public:
  explicit SummaryHandOffHost(EditorHost& host) : h_(host) {}

  EditorSummarySession summarySession() const override { return h_.summarySession(); }
  Task<std::optional<nlohmann::json>> callSessionPage(PageFunctionCall call) override {
    return h_.sessionPageCall(std::move(call));
  }
  WKDocumentModality& documentModality() override { return h_.documentModality(); }
  // Reads the stored pointer and nothing else, so asking cannot create a modality. The result is
  // null while the host holds none, and the host keeps ownership.
  const WKDocumentModality* madeDocumentModality() const override {
    return h_.state_->documentModality.get();
  }
  // Sets the flag and has no counterpart here: this component can inhibit input but cannot lift
  // the inhibition through its host.
  void inhibitInput() override { h_.state_->modalInputInhibited = true; }
  void drainRemote() override { h_.drainRemote(); }
  double initializationTimeout() const override { return h_.state_->initializationTimeout; }

 private:
  EditorHost& h_;
};

class EditorHost::LoadingCoverHost final : public EditorLoadingCoverHost {
 public:
  explicit LoadingCoverHost(EditorHost& host) : h_(host) {}

  // An empty optional means that no initialization failure is recorded.
  std::optional<std::string> initializationFailureCode() const override {
    return h_.state_->initializationFailureCode;
  }
  // The reveal of the first body is what sets off the summary writing presentation; revoking a
  // session calls the same host method with false to take it back.
  void initialBodyRevealed(bool paneShown) override { h_.presentSummaryWriting(paneShown); }

 private:
  EditorHost& h_;
};

// Holds the host as const, unlike its siblings, so the comparison can ask its one question but
// cannot change the host through this reference.
class EditorHost::ComparisonHost final : public EditorHistoryComparisonHost {
 public:
  explicit ComparisonHost(const EditorHost& host) : h_(host) {}

  bool writableRecoveryOwner() const override { return h_.writableRecoveryOwner(); }

 private:
  const EditorHost& h_;
};

// Connects recovery with two receivers: a commit and the held server copies go back into the host,
// while doubts about delivery and recovery authoring go out to the save host.
class EditorHost::SaveRecoveryHost final : public EditorSaveRecoveryHost {
 public:
  explicit SaveRecoveryHost(EditorHost& host) : h_(host) {}

  void committed(const nlohmann::json& note, std::string editID, std::int64_t localRevision,
                 std::string session) override {
    h_.committed(note, std::move(editID), localRevision, std::move(session));
  }
  void drainRemote() override { h_.drainRemote(); }
  void saveDeliveryUncertain(std::string editID, std::int64_t localRevision,
                             std::string session) override {
    // The local shared_ptr keeps the save host alive until the call returns, even if that call
    // replaces callbacks_.save.
    if (std::shared_ptr<NoteEditorSaveHost> save = h_.callbacks_.save)
      save->saveDeliveryUncertain(std::move(editID), localRevision, std::move(session));
  }
  void recoveryAuthoring(std::int64_t localRevision, bool validated) override {
    if (std::shared_ptr<NoteEditorSaveHost> save = h_.callbacks_.save)
      save->recoveryAuthored(localRevision, validated);
  }

 private:
  EditorHost& h_;
};

// Lets the rewrite read the host's readiness, take and check summary input, and send frames.
// Refusals come back as the bool of status or through fail.
class EditorHost::NoteRewriteHost final : public EditorNoteRewriteHost {
 public:
  explicit NoteRewriteHost(EditorHost& host) : h_(host) {}

  bool summaryReady() const override { return h_.summaryReady(); }
  bool hasEditorDraft() const override { return h_.hasEditorDraft(); }
  // Reduces the host's optional operation to whether there is one; the rewrite does not learn
  // which.
  bool summaryUnderway() const override { return h_.summaryOperation().has_value(); }
  // True also when the root itself is shown but something above it is hidden.
  bool viewHidden() const override { return h_.environment_.views->rootHiddenOrInHiddenAncestor(); }
  Task<SummaryInputReceipt> prepareSummaryInput(std::string operation,
                                                std::function<bool()> isCurrent) override {
    return h_.prepareSummaryInput(std::move(operation), std::move(isCurrent));
  }
  bool ownsSummaryInput(const SummaryInputReceipt& receipt) const override {
    return h_.ownsSummaryInput(receipt);
  }
  void send(std::string_view type, const nlohmann::json& payload) override {
    h_.send(type, payload);
  }
  void drainRemote() override { h_.drainRemote(); }
  bool status(std::string text) override { return h_.status(std::move(text)); }
  void fail() override { h_.fail(); }

 private:
  EditorHost& h_;
};

// The note document's way out to the host. EditorHost's document methods forward to the component,
// and the component comes back through here, so a call can pass through the host twice.
class EditorHost::NoteDocumentHost final : public EditorNoteDocumentHost {
 public:
  explicit NoteDocumentHost(EditorHost& host) : h_(host) {}

  void send(std::string_view type, const nlohmann::json& payload) override {
    h_.send(type, payload);
  }
  bool status(std::string text) override { return h_.status(std::move(text)); }
  void fail() override { h_.fail(); }
  void resetHistory() override { h_.resetHistory(); }
  bool hasEditorDraft() const override { return h_.hasEditorDraft(); }
  void revealLoadedBody(bool initial) override { h_.revealLoadedBody(initial); }
  void finishInitialAdmission() override { h_.finishInitialAdmission(); }
  // The task joins the host's document task scope, which is created by the first call that needs
  // it.
  void spawn(Task<void> task) override { h_.documentTasks().spawn(std::move(task)); }
  // Each callback or save host is copied before it runs: it may replace itself.
  void saveApplied(std::string editID, std::int64_t localRevision, std::string session) override {
    // The outcome of a save goes to the save host, although the request for it left through the
    // owner host in PageMessagesHost.
    if (std::shared_ptr<NoteEditorSaveHost> save = h_.callbacks_.save)
      save->saveApplied(std::move(editID), localRevision, std::move(session));
  }
  void saveRejected(std::string editID, std::int64_t localRevision, std::string session) override {
    if (std::shared_ptr<NoteEditorSaveHost> save = h_.callbacks_.save)
      save->saveRejected(std::move(editID), localRevision, std::move(session));
  }
  void recoveryInputRelease(std::int64_t localRevision) override {
    if (std::shared_ptr<NoteEditorSaveHost> save = h_.callbacks_.save)
      save->recoveryInputReleased(localRevision);
  }
  void rewriteBindingAccepted() override {
    // With no callback set the acceptance passes silently.
    if (auto callback = h_.callbacks_.onRewriteBindingAccepted) callback();
  }

 private:
  EditorHost& h_;
};

// Carries what the page's messages call for: replies and status through the host, the first
// snapshot and held copies through its document methods, and save requests to the owner host.
class EditorHost::PageMessagesHost final : public EditorPageMessagesHost {
 public:
  explicit PageMessagesHost(EditorHost& host) : h_(host) {}

  void send(std::string_view type, const nlohmann::json& payload) override {
    h_.send(type, payload);
  }
  bool status(std::string text) override { return h_.status(std::move(text)); }
  void initialSnapshot() override { h_.initialSnapshot(); }
  void drainRemote() override { h_.drainRemote(); }
  bool hasEditorDraft() const override { return h_.hasEditorDraft(); }
  void armTimeout() override { h_.armTimeout(); }
  // The request is a pointer and may therefore be null; it is handed on unchanged, without being
  // read here.
  void observeRecoveryAuthoring(std::int64_t local, std::optional<std::string> validatedEditID,
                                const nlohmann::json* request) override {
    h_.observeRecoveryAuthoring(local, std::move(validatedEditID), request);
  }
  std::shared_ptr<RewriteEditor> rewriteEditor() override { return h_.rewriteEditor(); }
  // Each callback or owner host is copied before it runs: it may replace itself.
  void rewriteHistoryAttention(const std::shared_ptr<NoteRewriteCoordinator>& owner) override {
    // This callback is a member of the host itself, not one of callbacks_ like the others used
    // here.
    if (auto callback = h_.onRewriteHistoryAttention) callback(owner);
  }
  void saveRequested(const nlohmann::json& request, std::string editID, std::int64_t localRevision,
                     std::string session) override {
    // The request travels by reference while the edit ID and session are moved, so an owner that
    // needs the request after the call must keep its own copy.
    if (std::shared_ptr<NoteEditorOwnerHost> owner = h_.callbacks_.owner)
      owner->saveRequested(request, std::move(editID), localRevision, std::move(session));
  }
  void historyComparisonStarted(const NoteHistoryComparisonProof& proof) override {
    if (std::shared_ptr<NoteEditorOwnerHost> owner = h_.callbacks_.owner)
      owner->historyComparisonStarted(proof);
  }

 private:
  EditorHost& h_;
};

}  // namespace norvale
