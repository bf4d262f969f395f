/*
 * Joins the chat presenter to the application lifecycle: questions about the chat are answered
 * from the presenter's current pane and coordinator, and each presenter change copies its slice
 * into the state the lifecycle reads. The pane and the coordinator may both be absent, so the
 * methods test for them before use. Closing with a kept draft is the one asynchronous path: the
 * pane is asked for its text, and its answer counts only if the same pane, coordinator and draft
 * are still in place.
 */
#include "features/chat/glue/ChatOwner.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/json/BridgeValues.h"
#include "features/chat/flows/ChatState.h"
#include "features/chat/rules/ChatHost.h"
#include "features/chat/rules/ChatScope.h"
#include "features/chat/rules/ClosingDraft.h"
#include "features/home/rules/SelectedNoteSelection.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

// The presenter and the rewrite binding receive references to objects held by earlier members, so
// the member order matters: the environments and the pane factory must be built before their users
// and outlive them.
ChatOwner::ChatOwner(std::shared_ptr<SelectedNoteSelection> selection,
                     std::unique_ptr<ChatOwnerEnvironment> environment,
                     std::unique_ptr<ChatPaneFactory> panes,
                     std::unique_ptr<NoteRewriteEnvironment> rewriteEnvironment)
    : selection_(std::move(selection)),
      environment_(std::move(environment)),
      panes_(std::move(panes)),
      presenter_(environment_->executor(), *environment_, *panes_),
      rewriteEnvironment_(std::move(rewriteEnvironment)),
      rewrite_(environment_->executor(), presenter_, *rewriteEnvironment_) {
  // Nothing is copied here, so the state keeps its starting values until the presenter first
  // reports a change.
  presenter_.onChange = [this] { mirror(); };
}

ChatOwner::~ChatOwner() = default;

bool ChatOwner::coordinatorPresent() {
  return presenter_.chatCoordinator() != nullptr;
}

bool ChatOwner::canCloseSelected() {
  const auto& flow = presenter_.chatCoordinator();
  return flow && flow->canCloseSelected();
}

bool ChatOwner::sendIntent() {
  const auto& flow = presenter_.chatCoordinator();
  return flow && flow->resume().sendIntent.has_value();
}

bool ChatOwner::canLeave() {
  const auto& flow = presenter_.chatCoordinator();
  // No coordinator means there is nothing to hold the user back, so the answer is true, whereas
  // the two questions above answer false.
  return !flow || flow->canLeaveForRecipe();
}

bool ChatOwner::closeKeepingDraft(std::function<bool()> current,
                                  std::function<void(bool closed)> closed) {
  const std::shared_ptr<ChatHost> pane = presenter_.chatPanel();
  const std::shared_ptr<ChatCoordinator> flow = presenter_.chatCoordinator();
  if (!pane || !flow) return false;
  // Marks the draft before the page is asked, for comparison with the snapshot taken when it
  // answers.
  const ChatDraftMark asked = chatDraftMark(flow->snapshot());
  // Weak pointers keep the waiting question from prolonging the life of a pane or coordinator that
  // has been replaced.
  const std::weak_ptr<ChatHost> weakPane = pane;
  const std::weak_ptr<ChatCoordinator> weakFlow = flow;
  pane->prepareClose([weak = weak_.weakPtr(), weakPane, weakFlow, asked,
                      current = std::move(current),
                      closed = std::move(closed)](std::optional<ChatNavigationReceipt> receipt) {
    ChatOwner* self = weak.get();
    // Once the owner is gone neither callback runs, so a caller cannot count on hearing an
    // outcome.
    if (self == nullptr) return;
    if (!current()) {
      closed(false);
      return;
    }
    std::shared_ptr<ChatHost> pane = weakPane.lock();
    std::shared_ptr<ChatCoordinator> flow = weakFlow.lock();
    // The draft is kept only as the page gave it under the chat's epoch,
    // with nothing typed since.
    if (!pane || !flow || self->presenter_.chatPanel() != pane ||
        self->presenter_.chatCoordinator() != flow || !receipt) {
      closed(false);
      return;
    }
    const json now = flow->snapshot();
    if (!closingDraftHolds(now, asked, *receipt)) {
      closed(false);
      return;
    }
    // The coordinator takes the draft before the chat is closed. A snapshot without a draft
    // revision passes -1.
    flow->retainClosingDraft(receipt->text, receipt->epoch,
                             chatDraftMark(now).revision.value_or(-1));
    self->presenter_.closeChat(false);
    closed(true);
  });
  // True means only that the page was asked; the outcome comes through the callback.
  return true;
}

bool ChatOwner::activeForCurrentScope() {
  const auto& flow = presenter_.chatCoordinator();
  if (!flow || !presenter_.chatScope()) return false;
  // The snapshot is a copy: it is kept while its member is read.
  const json snapshot = flow->snapshot();
  const json* active = member(snapshot, "active");
  // The type is tested before the value is read, because get<bool>() throws on a non-boolean; a
  // missing or mistyped member counts as inactive.
  return active != nullptr && active->is_boolean() && active->get<bool>() &&
         presenter_.isChatScopeCurrent(*presenter_.chatScope(), environment_->workspace());
}

void ChatOwner::setSettingsObscured(bool obscured) {
  // The value is not stored here, so without a pane the call has no effect.
  if (const auto& pane = presenter_.chatPanel()) pane->setSettingsObscured(obscured);
}

void ChatOwner::setRecoveryNotice(double noteCardHeight, double globalCardHeight) {
  if (const auto& pane = presenter_.chatPanel())
    pane->setRecoveryNotice(noteCardHeight, globalCardHeight);
}

bool ChatOwner::pageHasKeyboardFocus() {
  const auto& pane = presenter_.chatPanel();
  return pane && pane->pageHasKeyboardFocus();
}

bool ChatOwner::restoreKeyboardFocus() {
  const auto& pane = presenter_.chatPanel();
  // The argument true says the focus belonged to the page. ChatPaneHost then refuses for a home
  // chat whose state has expanded false, and the keyboard is left where it is.
  if (!pane || !pane->isPresented() || !pane->shouldRestoreCompactHomeFocus(true)) return false;
  pane->focusPage();
  return true;
}

bool ChatOwner::showRecordingNotes(const std::optional<nlohmann::json>& notes,
                                   const std::optional<std::string>& noteID) {
  const std::shared_ptr<ChatHost>& panel = presenter_.chatPanel();
  if (!panel) {
    environment_->offerRecordingNotes(std::nullopt);
    return false;
  }
  std::optional<nlohmann::json> shown;
  if (notes && notes->is_object() && noteID &&
      presenter_.chatScope() == ChatScope::meeting(*noteID)) {
    shown = *notes;
    // The chat refuses a generation offered in a phase that cannot start
    // one, and a refused state closes it: such an offer is shown as closed.
    const auto phase = shown->find("phase");
    const bool resting = phase != shown->end() && phase->is_string() &&
                         (*phase == "AVAILABLE" || *phase == "BLOCKED" || *phase == "FAILED");
    // A missing or non-string phase counts as not resting too, so canGenerate becomes false even
    // if the notes said true or lacked it.
    if (!resting) (*shown)["canGenerate"] = false;
  }
  panel->setRecordingNotes(shown);
  environment_->offerRecordingNotes(shown);
  return shown.has_value() && panel->presentsRecordingNotesSurface();
}

void ChatOwner::mirror() {
  ChatState& state = state_;
  const auto& scope = presenter_.chatScope();
  // The cast carries the number across, so both enums must give the same value to the same kind.
  state.chatScope =
      scope ? std::optional(static_cast<ChatState::Scope>(scope->kind())) : std::nullopt;
  state.homeChatSidebar = presenter_.homeChatSidebar();
  state.homeChatObscured = presenter_.homeChatObscured();
  state.homeChatLayoutEpoch = presenter_.homeChatLayoutEpoch();
  state.homeChatFailedBinding = presenter_.homeChatFailedBinding();
  state.mineChatFailedBinding = presenter_.mineChatFailedBinding();
  state.selectedChatEntryPending = presenter_.selectedChatEntryPending();
  state.selectedChatClosing = presenter_.selectedChatClosing();
  state.selectedChatReturnPending = presenter_.selectedChatReturnPending();
  state.selectedChatPresented = presenter_.selectedChatPresentation().has_value();
  state.selectedChatReturnFocusing = presenter_.selectedChatReturnFocusing();
}

}  // namespace norvale
