/*
 * Implements the recording and scripted parts of the fake editor host. Calls that tell the host
 * something append to public lists or set public fields, while the asynchronous hand-offs ignore
 * most of their arguments and wait on their scripted answers. Binding state links the methods:
 * bind() creates it, revoke() drops it, and recoveredCommit() accepts a commit only for its
 * session.
 */
#include "features/notes/editor/host/FakeNoteEditorHost.h"

#include <atomic>

namespace norvale {

namespace {

// Starts at 1 and grows with each host built in the process, so two fakes never share a serial and
// tests should not expect a fixed number.
std::uint64_t nextSerial() {
  static std::atomic<std::uint64_t> serial{0};
  return ++serial;
}

}  // namespace

// Scripts every hand-off to succeed, because an answer left unset would give a bool's default,
// false.
FakeNoteEditorHost::FakeNoteEditorHost() : serial_(nextSerial()) {
  preflightCommit.answer(true);
  prepareDelivery.answer(true);
  prepareLatest.answer(true);
  release.answer(NoteInputReleaseObservation{true, false, false, 0});
  preflightComparison.answer(true);
  initialAdmission.answer(true);
}

FakeNoteEditorHost::~FakeNoteEditorHost() = default;

void FakeNoteEditorHost::revoke(EditorRevokeReason reason) {
  revokes.push_back(reason);
  binding_.reset();
  pendingComparison.reset();
  hold.reset();
  pendingRecovery = false;
  // Runs last, so a callback that looks at the host already finds no binding, comparison, hold or
  // pending recovery.
  if (callbacks_.onRevoked) callbacks_.onRevoked();
}

void FakeNoteEditorHost::startLoadingPresentation(std::optional<Nanoseconds> since) {
  loadingShown = true;
  loadingSince = since;
}

void FakeNoteEditorHost::showFailureCover(std::string text, bool retryEnabled) {
  failureCover = std::make_pair(std::move(text), retryEnabled);
}

void FakeNoteEditorHost::bind(const nlohmann::json& note, bool readOnly, bool revealSummary) {
  binding_.emplace();
  binds.push_back({note, readOnly, revealSummary});
}

void FakeNoteEditorHost::send(std::string_view type, const nlohmann::json& payload) {
  sent.push_back({std::string(type), payload});
}

void FakeNoteEditorHost::retireOutstandingRemote(bool terminal, bool nativeProtocolFailure) {
  retiredRemotes.emplace_back(terminal, nativeProtocolFailure);
  outstandingSnapshot = false;
  // Only ever raised here: a later retirement with terminal false leaves an earlier terminal
  // failure in place.
  if (terminal) terminalRemoteFailure = true;
}

Task<bool> FakeNoteEditorHost::preflightRecoveryCommit(const nlohmann::json&, std::string,
                                                       std::string, std::int64_t, std::string) {
  co_return co_await preflightCommit.run();
}

Task<bool> FakeNoteEditorHost::prepareRecoveryDelivery(const nlohmann::json&, std::string,
                                                       std::string, std::int64_t, std::string) {
  co_return co_await prepareDelivery.run();
}

Task<bool> FakeNoteEditorHost::prepareRecoveryLatest(std::string, std::optional<std::string>,
                                                     std::optional<std::int64_t>) {
  co_return co_await prepareLatest.run();
}

bool FakeNoteEditorHost::recoveredCommit(const nlohmann::json& note, std::string, std::int64_t,
                                         std::string session) {
  // A refused commit leaves no trace: it is not recorded and the busy flag does not change.
  if (!commitAccepted || !binding_ || binding_->sessionID() != session) return false;
  commits.push_back(note);
  // Stays set after the call until setSaveBusy(false) or the test clears it, as this fake finishes
  // no save by itself.
  busy = true;
  return true;
}

Task<NoteInputReleaseObservation> FakeNoteEditorHost::releaseRecoveryInput(std::string outcome) {
  releaseOutcomes.push_back(outcome);
  co_return co_await release.run();
}

Task<bool> FakeNoteEditorHost::preflightHistoryComparison(std::string, NoteHistoryComparisonProof) {
  co_return co_await preflightComparison.run();
}

Task<bool> FakeNoteEditorHost::waitForInitialAdmission(std::string,
                                                       std::function<bool()> isCurrent) {
  const bool admitted = co_await initialAdmission.run();
  // Asked after the wait, so a test can suspend the admission, make the caller stale and then
  // resolve with true to get false. An empty function counts as current.
  co_return admitted && (!isCurrent || isCurrent());
}

}  // namespace norvale
