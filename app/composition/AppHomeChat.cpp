/*
 * Answers the home owner's chat calls by passing them to the presenter of the chat owner it
 * shares, or to that owner itself for note rewrites and recording notes. The presenter is looked
 * up through the chat owner at each call, so no reference to it is stored here. Handing over a
 * draft is the one call that works in steps: it notes the coordinator's counters, asks the pane
 * for a receipt, and checks both again in the callback before the text is retained. Binding the
 * folder chat is the one call that reads the other owners, so the folder owner must exist by then.
 */
#include "app/composition/AppHomeChat.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/AppOwners.h"
#include "base/json/BridgeValues.h"
#include "features/chat/glue/ChatOwner.h"
#include "features/chat/rules/ChatCoordinator.h"
#include "features/chat/rules/ChatHost.h"
#include "features/chat/rules/ChatNavigationReceipt.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/ChatResume.h"
#include "features/chat/rules/ChatScope.h"
#include "features/folders/rules/FolderChatContext.h"
#include "features/home/rules/SelectedNoteSelection.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// An empty result stays distinct from 0, so a snapshot with no usable counter cannot pass for one
// whose counter has just started.
std::optional<std::int64_t> counter(const json& snapshot, const char* key) {
  return integer(member(snapshot, key), 0, kMaxSafeInteger);
}

}  // namespace

AppHomeChat::AppHomeChat(std::shared_ptr<ChatOwner> chat, AppOwners& owners)
    : chat_(std::move(chat)), owners_(owners) {}

AppHomeChat::~AppHomeChat() = default;

ChatPresenter& AppHomeChat::presenter() const {
  return chat_->presenter();
}

std::shared_ptr<ChatHost> AppHomeChat::chatPanel() const {
  return presenter().chatPanel();
}

std::shared_ptr<ChatCoordinator> AppHomeChat::chatCoordinator() const {
  return presenter().chatCoordinator();
}

// The pane's receipt must carry the epoch and draft revision the
// coordinator had when the hand-over began, and the coordinator must still
// let the chat be left with nothing on its way.
void AppHomeChat::handOverDraft(std::shared_ptr<ChatHost> pane,
                                std::shared_ptr<ChatCoordinator> flow, std::string token,
                                std::function<bool()> isCurrent, std::function<void(bool)> done) {
  // Taken before the pane is asked, because the callback compares these values with the
  // coordinator's state at the time of the answer.
  const json state = flow->snapshot();
  const std::optional<std::int64_t> epoch = counter(state, "epoch");
  const std::optional<std::int64_t> revision = counter(state, "draftRevision");
  // The callback holds both weakly, so a pane or coordinator closed while the receipt is prepared
  // is not kept alive by it; the hand-over then answers false.
  std::weak_ptr<ChatHost> weakPane = pane;
  std::weak_ptr<ChatCoordinator> weakFlow = flow;
  pane->prepareNavigation(
      token, false,
      [weakPane, weakFlow, token, epoch, revision, isCurrent,
       done](std::optional<ChatNavigationReceipt> receipt) {
        std::shared_ptr<ChatHost> pane = weakPane.lock();
        std::shared_ptr<ChatCoordinator> flow = weakFlow.lock();
        // The pointer tests come first because the later ones dereference them. With epoch 4 and
        // revision 7 noted, a receipt for epoch 4 passes while the revision is still 7; an edit
        // that moves it to 8 makes the answer false. A missing epoch refuses, but a revision
        // missing both times compares equal.
        if (!pane || !flow || !isCurrent() || !pane->navigationReady() ||
            !pane->navigationContextCurrent(token) || !receipt || !epoch ||
            *epoch != receipt->epoch || counter(flow->snapshot(), "draftRevision") != revision)
          return done(false);
        if (!flow->canLeaveForRecipe() || flow->resume().sendIntent) return done(false);
        // The draft is retained before done(true), so the caller may close the chat as soon as it
        // hears the answer. A missing revision is passed as -1, which no real counter can be,
        // since counter() starts at 0.
        flow->retainClosingDraft(receipt->text, receipt->epoch, revision.value_or(-1));
        done(true);
      });
}

void AppHomeChat::releaseNavigation(const std::shared_ptr<ChatHost>& pane,
                                    const std::string& token) {
  pane->releaseNavigation(token);
}

void AppHomeChat::updateHomeChat() {
  presenter().updateHomeChat();
}

void AppHomeChat::closeChat(bool forget) {
  presenter().closeChat(forget);
}

void AppHomeChat::showNoteChat() {
  presenter().showChat();
}

void AppHomeChat::showWorkspaceChat(const std::string& workspace) {
  presenter().showChat(ChatScope::workspace(), workspace, true);
}

void AppHomeChat::homeChatLayout(bool sidebar, bool obscured) {
  presenter().homeChatLayout(sidebar, obscured);
}

void AppHomeChat::discardRetainedHomeChat() {
  presenter().discardRetainedHomeChat();
}

void AppHomeChat::homeOwnerChanged() {
  presenter().homeOwnerChanged();
}

void AppHomeChat::clearFailedBindings() {
  presenter().clearFailedBindings();
}

void AppHomeChat::forgetResumes() {
  presenter().forgetResumes();
}

std::optional<json> AppHomeChat::mineChatSlot() const {
  return presenter().mineChatProjection();
}

// A failure counts while the binding that failed is still the present one. The first test matters:
// with neither binding set, two empty values would compare equal and report a failure that never
// happened.
bool AppHomeChat::mineChatFailureCurrent() const {
  const ChatPresenter& chat = presenter();
  return chat.mineChatFailedBinding() && chat.mineChatFailedBinding() == chat.mineChatBinding();
}

bool AppHomeChat::deferMineChatDeparture(std::function<void()> resume) {
  return presenter().deferMineChatDeparture(std::move(resume));
}

// The folder context is fetched anew at each binding, so a change of folder reaches the chat when
// this is called again.
void AppHomeChat::bindFolderChat() {
  presenter().bindFolderChat(owners_.folders->folderChatContext());
}

void AppHomeChat::refreshFolderChatAnchor() {
  presenter().refreshFolderChatAnchor();
}

std::optional<json> AppHomeChat::folderChatSlot() const {
  return presenter().folderChatSlot();
}

void AppHomeChat::folderChatLayout(const FolderChatLayoutPayload& layout) {
  presenter().folderChatLayout(layout);
}

bool AppHomeChat::deferFolderChatDeparture(std::function<void()> resume) {
  return presenter().deferFolderChatDeparture(std::move(resume));
}

Task<bool> AppHomeChat::settleFolderChatReturn(std::function<bool()> isCurrent,
                                               std::function<bool()> commit) {
  return presenter().settleFolderChatReturn(std::move(isCurrent), std::move(commit));
}

void AppHomeChat::openSelectedChat(const EpochRevisionPayload& selection) {
  presenter().openSelectedChat(selection);
}

bool AppHomeChat::selectedChatShown() const {
  return presenter().selectedChatPresentation().has_value();
}

// False when no selected chat is presented; otherwise true once the selection the chat was opened
// with is no longer current.
bool AppHomeChat::selectedChatOutlived(const SelectedNoteSelection& selection) const {
  const auto& presentation = presenter().selectedChatPresentation();
  return presentation && !selection.isCurrent(presentation->selection);
}

void AppHomeChat::closeSelectedChat(std::function<void()> after,
                                    std::function<void(bool)> completion) {
  presenter().closeSelectedChat(std::move(after), std::move(completion));
}

bool AppHomeChat::deferSelectedChatNavigation(std::function<void()> navigation) {
  return presenter().deferSelectedChatNavigation(std::move(navigation));
}

bool AppHomeChat::selectedChatNavigationOwned() const {
  return presenter().selectedChatNavigationOwned();
}

void AppHomeChat::bindNoteRewriteToCurrentChat() {
  chat_->rewrite().bindNoteRewriteToCurrentChat();
}

void AppHomeChat::closeNoteRewriteReview() {
  chat_->rewrite().closeNoteRewriteReview();
}

bool AppHomeChat::showRecordingNotes(const std::optional<json>& notes,
                                     const std::optional<std::string>& noteID) {
  return chat_->showRecordingNotes(notes, noteID);
}

}  // namespace norvale
