/*
 * Turns one snapshot of a rewrite's state into the JSON object the chat reads. make first cuts a
 * rewrite that may not be shown down to its phase alone, then works out every flag from the same
 * Inputs, so the flags of one object describe the same moment. canStop and canUndo can be asked on
 * their own and are the same rules make applies. Nothing is kept between calls.
 */
#include "features/notes/rewrite/coordinator/NoteRewriteProjection.h"

namespace norvale {

namespace {

bool phaseIn(const NoteRewriteStatus& status, std::initializer_list<NoteRewritePhase> phases) {
  for (NoteRewritePhase phase : phases)
    if (status.phase == phase) return true;
  return false;
}

// An unset code or stage equals no string, so a status lacking either never matches.
bool codeAndStage(const NoteRewriteStatus& status, std::string_view code, std::string_view stage) {
  return status.errorCode == code && status.stage == stage;
}

// Two cases qualify: an applied rewrite known to be saved whose publication or release went
// unconfirmed, and a failed one whose release went unconfirmed before anything was dispatched. An
// applied rewrite not known to be saved falls through to the second test and gets false.
bool canRetryInputRelease(const NoteRewriteProjection::Inputs& in) {
  if (!in.identityHeld || in.releaseBlocked || in.taskRunning) return false;
  const NoteRewriteStatus& s = in.status;
  if (s.phase == NoteRewritePhase::applied && in.knownSaved)
    return codeAndStage(s, "NOTE_REWRITE_PUBLICATION_UNCONFIRMED", "PUBLISH") ||
           codeAndStage(s, "NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED", "RELEASE");
  return s.phase == NoteRewritePhase::failed &&
         codeAndStage(s, "NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED", "RELEASE") && !in.dispatched;
}

template <class T>
nlohmann::json orNull(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

bool NoteRewriteProjection::canStop(const Inputs& in) {
  // taskRunning plays no part here, since stopping is for work in progress. An unset stage passes
  // the INTENT test.
  return !in.cancelOnly && in.status.stage != "INTENT" && !in.pendingSupersession &&
         !in.pendingHistory && in.presented &&
         phaseIn(in.status, {NoteRewritePhase::preparing, NoteRewritePhase::generating});
}

bool NoteRewriteProjection::canUndo(const Inputs& in) {
  // A stage left on an applied rewrite, such as RELEASE, withholds undo until the status is set
  // without one.
  return in.status.phase == NoteRewritePhase::applied && !in.status.stage && !in.status.errorCode &&
         !in.identityHeld && !in.taskRunning && !in.pendingHistory && in.candidateID &&
         in.candidateVersion && in.undoStateMatches;
}

nlohmann::json NoteRewriteProjection::make(const Inputs& in) {
  const NoteRewriteStatus& s = in.status;
  if (!in.presented || !in.intentID || s.phase == NoteRewritePhase::hidden)
    return {{"phase", wireName(NoteRewritePhase::hidden)}};
  const bool proposed = s.phase == NoteRewritePhase::proposed;
  // Expiry leaves the phase PROPOSED and canCancel untouched, so the user can still discard the
  // proposal; only canApply and the message change.
  const bool expired = proposed && in.proposalExpired;
  return {
      {"phase", wireName(s.phase)},
      {"operationId", in.operation},
      {"intentId", *in.intentID},
      {"candidateId", orNull(in.candidateID)},
      {"candidateVersion", orNull(in.candidateVersion)},
      {"kind", in.kind},
      {"targetMode", in.targetMode.value_or("WHOLE_NOTE")},
      {"canApply", proposed && !expired && in.candidateID && !in.taskRunning},
      {"reviewOpen", proposed && in.reviewOpen},
      {"canUndo", canUndo(in)},
      {"canCancel", (!in.taskRunning && !in.dispatched &&
                     phaseIn(s, {NoteRewritePhase::proposed, NoteRewritePhase::failed})) ||
                        canStop(in)},
      {"canReconcile", s.phase == NoteRewritePhase::unknown && !in.taskRunning},
      {"message",
       expired ? "変更案の有効期限が切れました。もう一度編集を依頼してください。" : s.message},
      {"errorCode", orNull(s.errorCode)},
      {"httpStatus", orNull(s.httpStatus)},
      {"requestId", orNull(s.requestID)},
      {"errorStage", orNull(s.stage)},
      {"canRetryInputRelease", canRetryInputRelease(in)},
      {"canLoadLatest", phaseIn(s, {NoteRewritePhase::unknown, NoteRewritePhase::applied}) &&
                            s.stage != "INTENT" && !in.cancelOnly && !in.pendingHistory &&
                            !in.taskRunning && in.identityHeld},
  };
}

}  // namespace norvale
