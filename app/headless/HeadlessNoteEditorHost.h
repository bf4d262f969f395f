/*
 * Declares an editor host that keeps a little state for the note owner and gives fixed answers
 * wherever a real view would be needed. The owner sets its handlers through callbacks(), calls
 * bind to open a document and revoke to close it, and reads the flags it stored in between. The
 * binding is the centre of that state: revoke clears it together with the admission revision and
 * the save and recovery flags. The bind and remote counters only grow, so a measurement can read
 * them at the end.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "features/notes/editor/host/NoteEditorHost.h"

namespace norvale {

// A forward declaration is enough, because this header only names AppServices by reference.
struct AppServices;

// An editor host without a view, for measuring the application with a note
// open: binds every document it is given (a fresh binding each time), admits
// at once, counts the server copies the note owner hands it and answers every
// recovery hand-off as a settled editor would. It stores no document: the
// figures are the note owner's, not an editor's. Main thread only.
class HeadlessNoteEditorHost final : public NoteEditorHost {
 public:
  HeadlessNoteEditorHost();
  ~HeadlessNoteEditorHost() override;

  // --- EditorPane ---
  void revoke(EditorRevokeReason reason) override;
  void setSettingsObscured(bool obscured) override { obscured_ = obscured; }
  void setRecordingFooterVisible(bool) override {}
  void setTopInset(double) override {}
  void stopImageWork() override {}
  std::optional<std::uint64_t> liveWebIdentity() const override { return std::nullopt; }
  NoteImageDropEditor* imageDropEditor() override { return nullptr; }
  bool ownsKeyboardFocus() const override { return false; }
  void focusEditor() override {}

  // --- NoteEditorHost ---
  std::uint64_t serial() const override { return serial_; }
  // Hands out the member itself, not a copy: a caller that keeps the reference sees it become
  // empty on revoke and change on the next bind.
  const std::optional<Binding>& binding() const override { return binding_; }
  bool hasPendingChatUndo() const override { return false; }
  // Set by the owner while a note is being fetched and cleared by bind; revoke leaves it alone.
  bool awaitingFetchedNote() const override { return awaitingFetched_; }
  void setAwaitingFetchedNote(bool awaiting) override { awaitingFetched_ = awaiting; }
  bool saveBusy() const override { return saveBusy_; }
  // Only stores what the owner says. No save runs here, and revoke sets the flag back to false.
  void setSaveBusy(bool busy) override { saveBusy_ = busy; }
  bool stopped() const override { return false; }
  bool remoteFailureTerminal() const override { return false; }
  bool recoveryPending() const override { return recoveryPending_; }
  void setRecoveryPending(bool pending) override { recoveryPending_ = pending; }
  // There is never a comparison: no proof is held, setPendingComparison drops its note, and
  // preflightHistoryComparison refuses every request, so these answers agree with each other.
  std::optional<NoteHistoryComparisonProof> historyComparisonProof() const override {
    return std::nullopt;
  }
  void clearHistoryComparisonProof() override {}
  bool hasPendingComparison() const override { return false; }
  void setPendingComparison(const nlohmann::json&) override {}
  std::optional<RecoveryHold> recoveryHold() const override { return std::nullopt; }
  bool hasOutstandingSnapshot() const override { return false; }
  bool hasReleaseRecoveryCommit() const override { return false; }
  bool acknowledgedRecoveryDeparture() const override { return departureAcknowledged_; }
  // Stays true once set; neither bind nor revoke takes it back.
  void acknowledgeRecoveryDeparture() override { departureAcknowledged_ = true; }
  // Reads as applied from construction on, even before the first bind. The view points to a string
  // literal, so it outlives the host.
  std::string_view initializationStage() const override { return "APPLIED"; }
  std::optional<std::string> initializationFailureCode() const override { return std::nullopt; }
  bool settingsObscured() const override { return obscured_; }
  bool modalInputInhibited() const override { return false; }
  // Empty until the first bind and again after revoke; in between it is what
  // NoteReplyRules::revision found in the bound note.
  std::optional<std::int64_t> initialAdmissionRevision() const override {
    return admissionRevision_;
  }
  // Fits hasEditorDraft, which is always false: without typing there is no draft to number.
  std::int64_t latestDraftRevision() const override { return 0; }
  // images_ is set in the constructor and not replaced later, so the reference holds as long as
  // the host does.
  NoteImageAuthoringPort& imageAuthoring() override { return *images_; }

  void startLoadingPresentation(std::optional<Nanoseconds>) override {}
  void cancelLoadingPresentation() override {}
  void setPresentationVisible(bool) override {}
  void showFailureCover(std::string, bool) override {}

  void bind(const nlohmann::json& note, bool readOnly, bool revealSummary) override;
  bool hasEditorDraft() const override { return false; }
  void remote(const nlohmann::json& note) override;
  // Messages to the page are dropped; no reply to them will arrive through callbacks_.
  void send(std::string_view, const nlohmann::json&) override {}
  void resetHistory() override {}
  void drainRemote() override {}
  void retireOutstandingRemote(bool, bool) override {}
  // True from bind until revoke, the same condition that prepareRecoveryLatest answers with.
  bool writableRecoveryOwner() const override { return binding_.has_value(); }
  // True even with nothing bound, so it does not stand in for the binding test above.
  bool recoveryLatestReady() const override { return true; }

  Task<bool> preflightRecoveryCommit(const nlohmann::json& note, std::string operation,
                                     std::string editID, std::int64_t localRevision,
                                     std::string session) override;
  Task<bool> prepareRecoveryDelivery(const nlohmann::json& note, std::string operation,
                                     std::string editID, std::int64_t localRevision,
                                     std::string session) override;
  Task<bool> prepareRecoveryLatest(std::string operation, std::optional<std::string> editID,
                                   std::optional<std::int64_t> submittedLocalRevision) override;
  // Unlike the other recovery steps this one answers directly instead of through a Task, with the
  // same session test.
  bool recoveredCommit(const nlohmann::json& note, std::string editID, std::int64_t localRevision,
                       std::string session) override;
  Task<NoteInputReleaseObservation> releaseRecoveryInput(std::string outcome) override;
  bool ownsHistoryComparison(const NoteHistoryComparisonProof&) const override { return false; }
  bool historyReplacementReady(std::string_view, std::string_view,
                               std::string_view) const override {
    return false;
  }
  Task<bool> preflightHistoryComparison(std::string operation,
                                        NoteHistoryComparisonProof proof) override;
  Task<bool> waitForInitialAdmission(std::string session, std::function<bool()> isCurrent) override;

  // Returned as a mutable reference so that the owner can fill in its handlers. onRevoked is the
  // one this host calls.
  Callbacks& callbacks() override { return callbacks_; }

  // Documents bound and server copies handed over so far.
  std::int64_t bindCount() const { return binds_; }
  // Running totals over the host's whole life: two binds with a revoke between them and three
  // remote copies give 2 and 3.
  std::int64_t remoteCount() const { return remotes_; }

 private:
  std::uint64_t serial_;
  std::optional<Binding> binding_;
  // Set and cleared together with binding_, so a revision never outlasts its document.
  std::optional<std::int64_t> admissionRevision_;
  std::unique_ptr<NoteImageAuthoringPort> images_;
  Callbacks callbacks_;
  std::int64_t binds_ = 0;
  std::int64_t remotes_ = 0;
  bool obscured_ = false;
  bool awaitingFetched_ = false;
  bool saveBusy_ = false;
  bool recoveryPending_ = false;
  bool departureAcknowledged_ = false;
};

// Makes the editor made at launch a HeadlessNoteEditorHost when the
// environment variable NORVALE_BENCH_HEADLESS_EDITOR is "1"; otherwise
// leaves `services` as they are.
void installHeadlessNoteEditor(AppServices& services);

}  // namespace norvale
