/*
 * Judges from the editor host's shared state whether a history comparison still stands and whether
 * a replaced document is ready, without changing that state. owns is the base check for a proof.
 * preflight applies it before and after asking the page, since the state can move while the answer
 * is awaited. replacementReady looks at the document afterwards, by its binding and not by a
 * proof.
 */
#include "features/notes/editor/host/EditorHistoryComparison.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "features/notes/editor/host/EditorHistoryComparisonHost.h"
#include "features/notes/editor/host/EditorHostPageHelpers.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorPage.h"
#include "platform/web/PageCall.h"

namespace norvale {

namespace {

using json = nlohmann::json;

using editor_host::kPageAnswerLimit;

bool sameBinding(const std::optional<Binding>& binding, std::string_view session,
                 std::string_view handle, std::string_view nonce) {
  return binding && binding->sessionID() == session && binding->handle() == handle &&
         binding->nonce() == nonce;
}

}  // namespace

EditorHistoryComparison::EditorHistoryComparison(EditorHostState& state,
                                                 EditorHistoryComparisonHost& host)
    : state_(state), host_(host) {}

// The draft must stand exactly at the proof's revision and be clean up to it. With a local
// revision of 4, a latest revision of 5 fails, and so does a clean revision of 3.
bool EditorHistoryComparison::owns(const NoteHistoryComparisonProof& proof) const {
  const EditorHostState& s = state_;
  return !s.remoteFailureTerminal && s.historyComparisonProof == proof &&
         sameBinding(s.binding, proof.session, proof.handle, proof.nonce) &&
         host_.writableRecoveryOwner() && s.draftState.latestRevision() == proof.localRevision &&
         s.draftState.cleanRevision() >= proof.localRevision && !s.saveBusy && !s.recoveryPending &&
         !s.recoveryHold && !s.releaseRecoveryCommit && !s.composition && !s.transfer &&
         !s.outstandingSnapshot && !s.summary.operation;
}

// Both arguments are taken by value because the coroutine still needs the proof after its
// suspension, when a caller's object could be gone.
Task<bool> EditorHistoryComparison::preflight(std::string operation,
                                              NoteHistoryComparisonProof proof) {
  const EditorHostState& s = state_;
  if (!owns(proof) || s.settingsObscured || s.modalInputInhibited || !s.binding || !s.web)
    co_return false;
  const std::uint64_t asked = s.webIdentity;
  json request = {
      {"operation", std::move(operation)},      {"session_id", s.binding->sessionID()},
      {"document_handle", s.binding->handle()}, {"nonce", s.binding->nonce()},
      {"transfer_id", proof.transfer},          {"local_revision", proof.localRevision},
      {"revision", proof.baseRevision},         {"order_version", proof.baseOrderVersion}};
  // A named call: GCC cannot keep a braced temporary of string literals
  // across the suspension.
  PageFunctionCall call = EditorPage::historyComparisonPreflight(std::move(request));
  // This object may be destroyed during the wait, so no member may be touched afterwards until the
  // weak pointer has been checked.
  WeakPtr<EditorHistoryComparison> alive = weakFactory_.weakPtr();
  const PageCallResult answer = co_await callPage(s.web, std::move(call), kPageAnswerLimit);
  if (!alive) co_return false;
  const EditorHostState& now = state_;
  // The page's yes counts only if the same web view is still there and every earlier condition
  // holds again.
  const bool unmoved =
      now.webIdentity == asked && owns(proof) && !now.settingsObscured && !now.modalInputInhibited;
  co_return unmoved&& answer.isTrue();
}

// Requires a latest revision of 0, so a draft at revision 1 is refused even when it is clean.
bool EditorHistoryComparison::replacementReady(std::string_view session, std::string_view handle,
                                               std::string_view nonce) const {
  const EditorHostState& s = state_;
  return !s.remoteFailureTerminal && sameBinding(s.binding, session, handle, nonce) &&
         s.draftState.latestRevision() == 0 && s.draftState.cleanRevision() >= 0 &&
         !s.composition && !s.transfer && !s.summary.operation && !s.saveBusy &&
         !s.recoveryPending && !s.recoveryHold && !s.releaseRecoveryCommit && !s.settingsObscured &&
         !s.modalInputInhibited;
}

}  // namespace norvale
