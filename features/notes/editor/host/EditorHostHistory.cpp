// The editor host's mirror of the page's undo history: when undo or redo
// may run, the request to the page with its 5-second watchdog, and the
// input projection (whether the note holds meaningful text).

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorHostViews.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Counted on the uptime clock from the moment performHistory starts the timer, just before the
// frame is sent.
constexpr Nanoseconds kHistoryTimeout = std::chrono::seconds(5);
constexpr char kHistoryUnknown[] = "編集履歴の状態を確認できません。入力内容は保持しています。";

// An unset callback counts as false, so a host without focus information refuses history rather
// than calling an empty std::function, which would throw.
bool holds(const std::function<bool()>& predicate) {
  return predicate && predicate();
}

}  // namespace

// Cancels the watchdog together with the mirrored state, so that a request made for the previous
// document cannot report a loss later.
void EditorHost::resetHistory() {
  auto& s = *state_;
  s.historyTimeout.cancel();
  s.historyState.reset();
}

// Covers the session, the page and the focus, but not whether there is anything to undo;
// historyActionAvailable and performHistory ask historyState for that.
bool EditorHost::historyEligible() const {
  const auto& s = *state_;
  if (s.remoteFailureTerminal || !s.binding || s.stopped || !s.ready || !s.applied || s.readOnly ||
      s.composition || s.transfer || s.outstandingSnapshot || s.settingsObscured ||
      s.modalInputInhibited || !s.presentationRequestedVisible) {
    return false;
  }
  // The host hides its web view only when the session ends, so a bound
  // session's web view is hidden only through the root view.
  if (!s.web || environment_.views->rootHiddenOrInHiddenAncestor()) return false;
  return holds(inputFocus.webViewFocused);
}

// Looser than historyEligible: ready, applied, readOnly and composition are not looked at, so the
// editor can own the menu while it can perform nothing.
bool EditorHost::ownsHistoryMenuContext(const WebView* web) const {
  const auto& s = *state_;
  if (web == nullptr || web != s.web.get() || !s.binding || s.stopped) return false;
  if (!holds(inputFocus.keyWindow) || s.settingsObscured || s.modalInputInhibited ||
      !s.presentationRequestedVisible || environment_.views->rootHiddenOrInHiddenAncestor()) {
    return false;
  }
  return holds(inputFocus.webViewFocused);
}

bool EditorHost::historyActionAvailable(EditorHistoryAction action) const {
  const auto& s = *state_;
  return historyEligible() && s.historyState.available(action, s.draftState.latestRevision());
}

bool EditorHost::canRedoHistory() const {
  return historyActionAvailable(EditorHistoryAction::redo);
}

bool EditorHost::performHistory(EditorHistoryAction action) {
  auto& s = *state_;
  if (!historyEligible()) return false;
  std::string requestID = crypto::UUID::random().lowercaseString();
  // begin records requestID as pending and returns the revision the page is expected to be at. It
  // returns nothing if the action is not offered, a request is pending or the report is outdated,
  // such as a report at 7 once 8 was observed.
  const std::optional<std::int64_t> revision =
      s.historyState.begin(action, s.draftState.latestRevision(), requestID);
  if (!revision) return false;

  std::optional<std::string> session;
  if (s.binding) session = s.binding->sessionID();
  s.historyTimeout.cancel();
  // Started before the send, so that a loss noticed during the send has a running timer to cancel.
  s.historyTimeout.start(
      *environment_.executor, ClockKind::uptime, kHistoryTimeout,
      [alive = weakFactory_.weakPtr(), session, requestID] {
        if (!alive) return;
        auto& state = *alive->state_;
        std::optional<std::string> current;
        if (state.binding) current = state.binding->sessionID();
        // Another session or another pending request means this one is already settled, and a
        // status would be false.
        if (current != session || state.historyState.pendingRequestID() != requestID) return;
        alive->historyRequestLost(requestID);
      });
  // requestID may be moved here because the timer's lambda holds its own copy.
  send("HISTORY_ACTION", {{"action", rawValue(action)},
                          {"expected_local_revision", *revision},
                          {"request_id", std::move(requestID)}});
  return true;
}

void EditorHost::historyRequestLost(const std::string& requestID) {
  auto& s = *state_;
  // Fails unless requestID is still the pending one, which keeps a settled request from showing a
  // status.
  if (!s.historyState.expire(requestID)) return;
  s.historyTimeout.cancel();
  status(kHistoryUnknown);
}

bool EditorHost::performMenuHistory(EditorHistoryAction action, const WebView* from) {
  if (!ownsHistoryMenuContext(from)) return false;
  // An undo that is not eligible also enters this branch and yields false through the first
  // operand.
  if (action == EditorHistoryAction::redo || !historyEligible()) {
    return action == EditorHistoryAction::redo && canRedoHistory() &&
           performHistory(EditorHistoryAction::redo);
  }
  const auto& s = *state_;
  const EditorHistoryState& history = s.historyState;
  if (history.pendingRequestID() || !history.revision() ||
      *history.revision() < s.draftState.latestRevision() || !history.canUndo()) {
    return false;
  }
  return performHistory(EditorHistoryAction::undo);
}

void EditorHost::refreshInputProjection() {
  auto& s = *state_;
  s.inputInspection = crypto::UUID::random().lowercaseString();
  documentTasks().spawn(projectInput(s.inputInspection));
}

// The token is taken by value, so the coroutine keeps its own while a later refresh overwrites
// inputInspection.
Task<void> EditorHost::projectInput(std::string token) {
  // The host may be destroyed during the co_await, so no member is touched afterwards until alive
  // was checked.
  const auto alive = weakFactory_.weakPtr();
  const std::optional<SummaryInputState> answer =
      co_await summaryInputQuery(token, false, std::nullopt);
  // A newer refresh supersedes this one.
  if (!alive || !answer || state_->inputInspection != token) co_return;
  if (callbacks().onInputProjection) {
    // Called through a copy, so a callback that replaces onInputProjection does not destroy the
    // function while it runs.
    auto onProjection = callbacks().onInputProjection;
    onProjection(answer->meaningfulText);
  }
}

}  // namespace norvale
