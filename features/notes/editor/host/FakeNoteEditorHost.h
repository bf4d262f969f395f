/*
 * Provides an editor host that tests control through public fields and through answers scripted
 * per asynchronous call. Synchronous getters mostly hand back a field, and commands record what
 * they were given, so a test sets state, runs the code under test and then reads the records. Each
 * awaited hand-off goes through a ScriptedAnswer, which replies at once, throws, or holds the call
 * until the test releases it. The binding, the serial and the obscured flag are private, so they
 * change only through the host's own methods.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Completion.h"
#include "features/notes/editor/host/InitializationStage.h"
#include "features/notes/editor/host/NoStagedImages.h"
#include "features/notes/editor/host/NoteEditorHost.h"

namespace norvale {

// The answer of one scripted asynchronous hand-off: a value, an error, or
// suspended until the test resolves it.
template <class T>
class ScriptedAnswer {
 public:
  // Sets the reply for later calls and lifts both an earlier error and a suspension. Calls already
  // suspended stay so until resolved or rejected one by one.
  void answer(T value) {
    value_ = std::move(value);
    error_ = nullptr;
    suspend_ = false;
  }
  // The stored value is kept but hidden, since run() looks at the error first; a following
  // answer() clears the error.
  void fail(std::exception_ptr error) {
    error_ = std::move(error);
    suspend_ = false;
  }
  // Affects calls that start from now on and lasts until answer() or fail(). Resolving a held call
  // does not lift it, so the next call is held as well.
  void suspend() { suspend_ = true; }
  // Counts calls that were held or that threw, as well as those answered.
  int calls() const { return calls_; }
  std::size_t suspended() const { return pending_.size(); }
  // Resumes the oldest suspended call with `value`.
  void resolveForTesting(T value) {
    // With nothing held this does nothing, and the value is not saved for a later call. A test
    // that must release a call can check suspended() first.
    if (pending_.empty()) return;
    Completion<T> completion = pending_.front();
    // Removed before it is resolved, so code resumed by the resolution finds a queue without this
    // call and may add a new one.
    pending_.erase(pending_.begin());
    completion.resolve(std::move(value));
  }
  // Makes the oldest held call throw, leaving the reply for later calls as it was; fail() is the
  // one that changes that.
  void rejectForTesting(std::exception_ptr error) {
    if (pending_.empty()) return;
    Completion<T> completion = pending_.front();
    pending_.erase(pending_.begin());
    completion.reject(std::move(error));
  }

  // A suspension wins over an error, and an error over the value. After fail() and then suspend(),
  // a call is held instead of throwing, and resolving it with true returns true. The coroutine
  // uses this object, so the script must stay alive and in place while calls run.
  Task<T> run() {
    ++calls_;
    if (suspend_) {
      co_return co_await CompletionAwaiter<T>([this](Completion<T> completion, const TaskContext&) {
        pending_.push_back(completion);
        return std::function<void()>{};
      });
    }
    if (error_) std::rethrow_exception(error_);
    // Returns a copy, so one answer() serves any number of calls.
    co_return value_;
  }

 private:
  // False for a bool until answer() is called; the host's constructor scripts its own hand-offs so
  // that they do not start there.
  T value_{};
  std::exception_ptr error_;
  bool suspend_ = false;
  int calls_ = 0;
  std::vector<Completion<T>> pending_;
};

// An editor host for tests: binds documents (a new binding per bind),
// records what it is told and answers every hand-off from a script. Flags,
// stages and drafts are public for the test to set. Main thread only.
class FakeNoteEditorHost final : public NoteEditorHost {
 public:
  // The arguments of one bind() call, with the note copied so that a test can compare it after the
  // caller's document has changed.
  struct Bound {
    nlohmann::json note;
    bool readOnly = false;
    bool revealSummary = false;
  };
  // One frame given to send(), with its type copied into a string because the caller passes only a
  // view.
  struct Sent {
    std::string type;
    nlohmann::json payload;
  };

  FakeNoteEditorHost();
  ~FakeNoteEditorHost() override;

  // --- EditorPane ---
  void revoke(EditorRevokeReason reason) override;
  // Read back through settingsObscured(); revoke() does not reset it.
  void setSettingsObscured(bool obscured) override { obscured_ = obscured; }
  void setRecordingFooterVisible(bool visible) override { footerVisible = visible; }
  void setTopInset(double inset) override { topInset = inset; }
  void setChatCover(double height) override { chatCover = height; }
  void stopImageWork() override { ++imageWorkStops; }
  std::optional<std::uint64_t> liveWebIdentity() const override { return webIdentity; }
  NoteImageDropEditor* imageDropEditor() override { return nullptr; }
  bool ownsKeyboardFocus() const override { return focused; }
  // Focus stays set until the test clears the field, while the counter shows repeated requests
  // that the flag alone would hide.
  void focusEditor() override {
    focused = true;
    ++focusRequests;
  }

  // --- NoteEditorHost ---
  std::uint64_t serial() const override { return serial_; }
  const std::optional<Binding>& binding() const override { return binding_; }
  bool hasPendingChatUndo() const override { return pendingChatUndo; }
  bool awaitingFetchedNote() const override { return awaitingFetched; }
  void setAwaitingFetchedNote(bool awaiting) override { awaitingFetched = awaiting; }
  bool saveBusy() const override { return busy; }
  void setSaveBusy(bool value) override { busy = value; }
  bool stopped() const override { return isStopped; }
  bool remoteFailureTerminal() const override { return terminalRemoteFailure; }
  bool recoveryPending() const override { return pendingRecovery; }
  void setRecoveryPending(bool pending) override { pendingRecovery = pending; }
  std::optional<NoteHistoryComparisonProof> historyComparisonProof() const override {
    return proof;
  }
  void clearHistoryComparisonProof() override { proof.reset(); }
  bool hasPendingComparison() const override { return pendingComparison.has_value(); }
  void setPendingComparison(const nlohmann::json& note) override { pendingComparison = note; }
  std::optional<RecoveryHold> recoveryHold() const override { return hold; }
  bool hasOutstandingSnapshot() const override { return outstandingSnapshot; }
  bool hasReleaseRecoveryCommit() const override { return releaseCommit; }
  bool acknowledgedRecoveryDeparture() const override { return departureAcknowledged; }
  // Nothing in the fake takes this back, not even a revoke or a new bind; a test that reuses the
  // host resets the field.
  void acknowledgeRecoveryDeparture() override { departureAcknowledged = true; }
  std::string_view initializationStage() const override { return rawValue(stage); }
  std::optional<std::string> initializationFailureCode() const override { return failureCode; }
  bool settingsObscured() const override { return obscured_; }
  bool modalInputInhibited() const override { return inputInhibited; }
  std::optional<std::int64_t> initialAdmissionRevision() const override {
    return admissionRevision;
  }
  std::int64_t latestDraftRevision() const override { return draftRevision; }
  // Dereferences without a check, so a test that swaps in its own port must not leave the pointer
  // null.
  NoteImageAuthoringPort& imageAuthoring() override { return *images; }

  void startLoadingPresentation(std::optional<Nanoseconds> since) override;
  void cancelLoadingPresentation() override { loadingShown = false; }
  void setPresentationVisible(bool visible) override { presentationVisible = visible; }
  void showFailureCover(std::string text, bool retryEnabled) override;

  void bind(const nlohmann::json& note, bool readOnly, bool revealSummary) override;
  bool hasEditorDraft() const override { return editorDraft; }
  // Records the note and nothing more: the outstanding snapshot flag is left for the test to
  // raise.
  void remote(const nlohmann::json& note) override { remotes.push_back(note); }
  void send(std::string_view type, const nlohmann::json& payload) override;
  void resetHistory() override { ++historyResets; }
  void drainRemote() override { ++remoteDrains; }
  void retireOutstandingRemote(bool terminal, bool nativeProtocolFailure) override;
  bool writableRecoveryOwner() const override { return writable; }
  bool recoveryLatestReady() const override { return latestReady; }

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
  bool ownsHistoryComparison(const NoteHistoryComparisonProof& value) const override {
    // The switch alone is not enough: a proof must be set and equal the one asked about. After
    // clearHistoryComparisonProof() the answer is therefore false even with ownsComparison true.
    return ownsComparison && proof && *proof == value;
  }
  bool historyReplacementReady(std::string_view, std::string_view,
                               std::string_view) const override {
    // The arguments are ignored, so this cannot show that the caller passed the right ones.
    return replacementReady;
  }
  Task<bool> preflightHistoryComparison(std::string operation,
                                        NoteHistoryComparisonProof proof) override;
  Task<bool> waitForInitialAdmission(std::string session, std::function<bool()> isCurrent) override;

  Callbacks& callbacks() override { return callbacks_; }
  // Null unless the test supplies an editor. The host does not own it, so it must live as long as
  // the host may hand it out.
  SummaryEditor* summaryEditor() override { return summary; }
  NoteDepartureEditor* departureEditor() override { return departure; }

  // --- settable state ---
  SummaryEditor* summary = nullptr;          // what summaryEditor() answers
  NoteDepartureEditor* departure = nullptr;  // what departureEditor() answers
  bool pendingChatUndo = false;
  bool awaitingFetched = false;
  bool busy = false;
  bool isStopped = false;
  bool terminalRemoteFailure = false;
  bool pendingRecovery = false;
  std::optional<NoteHistoryComparisonProof> proof;
  std::optional<nlohmann::json> pendingComparison;
  // Set by the test alone; revoke() empties it, so a hold meant to outlast a revoke has to be set
  // again.
  std::optional<RecoveryHold> hold;
  bool outstandingSnapshot = false;
  bool releaseCommit = false;
  bool departureAcknowledged = false;
  // Starts at the applied stage, and bind() does not move it, so a test of an earlier stage sets
  // it itself.
  InitializationStage stage = InitializationStage::applied;
  std::optional<std::string> failureCode;
  bool inputInhibited = false;
  // Independent of the initialAdmission script: admitting a session does not fill it in.
  std::optional<std::int64_t> admissionRevision;
  std::int64_t draftRevision = 0;
  bool editorDraft = false;
  // This and the flags down to commitAccepted default to the permissive answer, so a test turns
  // off just the one whose refusal it wants to see.
  bool writable = true;
  bool latestReady = true;
  bool ownsComparison = true;
  bool replacementReady = true;
  bool commitAccepted = true;
  std::optional<std::uint64_t> webIdentity;
  std::unique_ptr<NoteImageAuthoringPort> images = std::make_unique<NoStagedImages>();

  // --- scripted hand-offs (answers default to true / a released input) ---
  ScriptedAnswer<bool> preflightCommit;
  ScriptedAnswer<bool> prepareDelivery;
  ScriptedAnswer<bool> prepareLatest;
  // The constructor scripts this one with its first field true, the two other flags false and a
  // zero count.
  ScriptedAnswer<NoteInputReleaseObservation> release;
  ScriptedAnswer<bool> preflightComparison;
  ScriptedAnswer<bool> initialAdmission;

  // --- what it was told ---
  std::vector<EditorRevokeReason> revokes;
  std::vector<Bound> binds;
  std::vector<Sent> sent;
  std::vector<nlohmann::json> remotes;
  std::vector<nlohmann::json> commits;
  std::vector<std::string> releaseOutcomes;
  // The terminal flag comes first and the native protocol failure second, one pair per call.
  std::vector<std::pair<bool, bool>> retiredRemotes;
  int historyResets = 0;
  int remoteDrains = 0;
  int imageWorkStops = 0;
  bool focused = false;
  int focusRequests = 0;
  bool loadingShown = false;
  // Keeps the last start's value after the loading presentation is cancelled, so read it together
  // with loadingShown.
  std::optional<Nanoseconds> loadingSince;
  bool presentationVisible = true;
  // The text and whether retry is enabled, from the latest call; no method clears it, so it does
  // not tell whether a cover is still showing.
  std::optional<std::pair<std::string, bool>> failureCover;
  bool footerVisible = false;
  double topInset = 0;
  double chatCover = 0;

 private:
  std::uint64_t serial_;
  // Replaced by each bind() and emptied by revoke(). binding() returns a reference to this member,
  // so a caller that keeps the reference sees those changes.
  std::optional<Binding> binding_;
  bool obscured_ = false;
  Callbacks callbacks_;
};

}  // namespace norvale
