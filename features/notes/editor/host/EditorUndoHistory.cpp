/*
 * Decides whether undo or redo may run now, sends the request to the page and times it. A request
 * passes eligible() and then historyState.begin(), which yields the revision to send; the timer
 * starts before the frame leaves. requestLost() is where an unanswered request ends, whether the
 * timer or another caller reports it. The menu path adds its own checks and then joins perform(),
 * so both routes share one request and one timer in the host's state.
 */
#include "features/notes/editor/host/EditorUndoHistory.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/crypto/UUID.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorHostViews.h"
#include "features/notes/editor/host/EditorUndoHistoryHost.h"

namespace norvale {

namespace {

constexpr Nanoseconds kHistoryTimeout = std::chrono::seconds(5);
constexpr char kHistoryUnknown[] = "編集履歴の状態を確認できません。入力内容は保持しています。";

}  // namespace

EditorUndoHistory::EditorUndoHistory(Environment environment, EditorHostState& state,
                                     EditorUndoHistoryHost& host)
    : environment_(std::move(environment)), state_(state), host_(host) {}

void EditorUndoHistory::reset() {
  state_.historyTimeout.cancel();
  state_.historyState.reset();
}

bool EditorUndoHistory::eligible() const {
  const auto& s = state_;
  if (s.remoteFailureTerminal || !s.binding || s.stopped || !s.ready || !s.applied || s.readOnly ||
      s.composition || s.transfer || s.outstandingSnapshot || s.settingsObscured ||
      s.modalInputInhibited || !s.presentationRequestedVisible) {
    return false;
  }
  // The host hides its web view only when the session ends, so a bound
  // session's web view is hidden only through the root view.
  if (!s.web || environment_.views->rootHiddenOrInHiddenAncestor()) return false;
  return host_.webViewFocused();
}

// Looser than eligible(): it leaves out readiness, read-only, composition and transfers. The
// mirror can therefore answer for a menu whose action performFromMenu() then refuses.
bool EditorUndoHistory::ownsMenuContext(const WebView* web) const {
  const auto& s = state_;
  if (web == nullptr || web != s.web.get() || !s.binding || s.stopped) return false;
  if (!host_.keyWindow() || s.settingsObscured || s.modalInputInhibited ||
      !s.presentationRequestedVisible || environment_.views->rootHiddenOrInHiddenAncestor()) {
    return false;
  }
  return host_.webViewFocused();
}

bool EditorUndoHistory::available(EditorHistoryAction action) const {
  return eligible() && state_.historyState.available(action, state_.draftState.latestRevision());
}

bool EditorUndoHistory::perform(EditorHistoryAction action) {
  auto& s = state_;
  if (!eligible()) return false;
  std::string requestID = crypto::UUID::random().lowercaseString();
  const std::optional<std::int64_t> revision =
      s.historyState.begin(action, s.draftState.latestRevision(), requestID);
  if (!revision) return false;

  std::optional<std::string> session;
  if (s.binding) session = s.binding->sessionID();
  s.historyTimeout.cancel();
  // The closure carries its own copies of the session and request ID, since the ID is moved into
  // the payload below. Both must still match when the timer fires; with no request pending the
  // comparison also fails, so an answered request is not reported as lost.
  s.historyTimeout.start(
      *environment_.executor, ClockKind::uptime, kHistoryTimeout,
      [alive = weakFactory_.weakPtr(), session, requestID] {
        if (!alive) return;
        auto& state = alive->state_;
        std::optional<std::string> current;
        if (state.binding) current = state.binding->sessionID();
        if (current != session || state.historyState.pendingRequestID() != requestID) {
          return;
        }
        alive->requestLost(requestID);
      });
  host_.send("HISTORY_ACTION", {{"action", rawValue(action)},
                                {"expected_local_revision", *revision},
                                {"request_id", std::move(requestID)}});
  return true;
}

void EditorUndoHistory::requestLost(const std::string& requestID) {
  auto& s = state_;
  // An ID that does not expire a request leaves the timer running and the user untold, so a late
  // report about an old request cannot stop the watch on a newer one.
  if (!s.historyState.expire(requestID)) return;
  s.historyTimeout.cancel();
  host_.status(kHistoryUnknown);
}

bool EditorUndoHistory::performFromMenu(EditorHistoryAction action, const WebView* from) {
  if (!ownsMenuContext(from)) return false;
  // Redo is settled entirely here. An undo enters only when not eligible, for example during
  // composition, and the first operand then makes the result false.
  if (action == EditorHistoryAction::redo || !eligible()) {
    return action == EditorHistoryAction::redo && available(EditorHistoryAction::redo) &&
           perform(EditorHistoryAction::redo);
  }
  const EditorHistoryState& history = state_.historyState;
  // With the page's report at revision 4 and the draft at 5, undo is refused; at 5 and 5 it goes
  // on if the page can undo.
  if (history.pendingRequestID() || !history.revision() ||
      *history.revision() < state_.draftState.latestRevision() || !history.canUndo()) {
    return false;
  }
  return perform(EditorHistoryAction::undo);
}

}  // namespace norvale
