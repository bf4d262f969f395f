#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Executor.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/bridge/ShellPayload.h"
#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/chat/rules/ChatCommand.h"
#include "features/chat/rules/ChatCoordinator.h"
#include "features/chat/rules/ChatCoordinatorClosures.h"
#include "features/chat/rules/ChatHost.h"
#include "features/chat/rules/ChatResume.h"
#include "features/chat/rules/ChatScope.h"
#include "features/folders/rules/FolderChatContext.h"
#include "features/folders/rules/FolderChatPresentation.h"
#include "features/folders/rules/FolderCommands.h"
#include "features/home/rules/SelectedNoteSelection.h"

namespace norvale {

class ChatPaneFactory;
class ChatPresenterEnvironment;

// The application's one chat pane: which chat is shown (a note's, the home
// chat over the workspace, the chat over selected notes, a folder's or the
// own notes'), how it is opened, wired, parked, closed and kept for later,
// and which navigations it must settle first. It owns the chat slice of the
// application state; the panes and coordinators come from the factory and
// everything else is asked of the environment.
//
// Main thread only. Every closure it hands a pane or a coordinator holds the
// presenter, the pane and the coordinator weakly and checks the
// presentation it was made for each time it runs; answers that arrive for a
// presentation, entry, close or departure that is no longer current are
// dropped. Calls into the environment and the factory may re-enter.
class ChatPresenter {
 public:
  struct RetainedHomeChat {
    std::shared_ptr<ChatHost> panel;
    std::shared_ptr<ChatCoordinator> flow;
    std::string key;
    std::string scopeKey;
  };

  struct SelectedChatPresentation {
    std::string token;
    SelectedNoteSelection::Frozen selection;
    std::string actor;
    std::string workspace;
    std::uint64_t client = 0;
    std::int64_t generation = 0;
    std::int64_t contextEpoch = 0;
    std::int64_t selectionEpoch = 0;
    std::int64_t selectionRevision = 0;
  };

  ChatPresenter(Executor& executor, ChatPresenterEnvironment& environment,
                ChatPaneFactory& factory);
  ~ChatPresenter();
  ChatPresenter(const ChatPresenter&) = delete;
  ChatPresenter& operator=(const ChatPresenter&) = delete;

  // Called after anything in the chat slice changed, for mirrors of it.
  std::function<void()> onChange;

  // --- opening and closing ---
  // The chat of the note shown now, opening out of the note's chat pill
  // when the shell page tells where it is.
  void showChat();
  // `noteOpener`: the frame of the control a note chat is opened from, in
  // the window's content coordinates.
  void showChat(const ChatScope& scope, const std::string& workspaceID, bool activate,
                std::optional<UIRect> noteOpener = std::nullopt);
  void closeChat(bool forget);
  bool isChatScopeCurrent(const ChatScope& scope, const std::string& workspaceID) const;
  // The key a chat's conversation is kept under.
  std::string bindingKey(const ChatScope& scope, const std::string& workspaceID) const;
  // The signed-in client's serial, user and workspace; none without a client.
  std::optional<std::string> homeBinding() const;
  std::optional<std::string> mineChatBinding() const;

  // --- the home chat ---
  void updateHomeChat();
  // The shell page's layout report of the home chat area.
  void homeChatLayout(bool sidebar, bool obscured);
  bool ownsHomeChat(const std::shared_ptr<ChatHost>& panel,
                    const std::shared_ptr<ChatCoordinator>& flow, const std::string& key) const;
  void parkHomeChat();
  void discardRetainedHomeChat();
  // The home owner changed: the retained chat and its layout go.
  void homeOwnerChanged();
  // The list was reloaded on the user's request: failed chats may be tried
  // again.
  void clearFailedBindings();

  // --- the chat over selected notes ---
  // "OPEN_SELECTED_CHAT": a chat over the selection at these counters.
  void openSelectedChat(const EpochRevisionPayload& selection);
  void closeSelectedChat(std::function<void()> after, std::function<void(bool)> completion);
  bool deferSelectedChatNavigation(std::function<void()> navigation);
  bool selectedChatNavigationOwned() const;

  // --- the chat over the user's own notes ---
  // Opens the mine chat while the home list shows the "MINE" view and
  // nothing else is in the way, and closes it once the view is left; run on
  // every home chat update.
  void updateMineChat();
  // The mine chat's slot for the shell page; none while it is not shown.
  std::optional<nlohmann::json> mineChatProjection() const;

  // --- the folder chat ---
  // ChatPresenterInlineSlot.cpp
  // The folders coordinator reported the open folder's chat context (none:
  // no folder): binds the folder's chat under the key kept for that folder,
  // or closes a folder chat that no longer fits.
  void bindFolderChat(const std::optional<FolderChatContext>& context);
  // Whether the folder's chat can start: its notes or its ready documents
  // (none: not known yet).
  std::optional<bool> folderChatSourcesReady(std::optional<bool> hasNotes) const;
  // The folders screen's chat slot for the shell page (null: no chat shows);
  // none off the folders screen or without a usable session.
  std::optional<nlohmann::json> folderChatSlot() const;
  // The folders screen's state with that slot.
  std::optional<nlohmann::json> folderChatFolderProjection() const;
  // A new client or an ended session: the kept chats, the folder chats'
  // keys and the failed home chat binding go.
  void forgetResumes();
  struct FolderChatCacheEntry {
    std::uint64_t client = 0;
    std::string lifetime;
    std::string actor;
    std::string workspace;
    std::string folder;
    std::string key;
  };
  const std::vector<FolderChatCacheEntry>& folderChatCache() const { return folderChatCache_; }

  // --- the inline chat's slot in the shell page ---
  // ChatPresenterInlineSlot.cpp
  // Sizes the slot of the inline folder or mine chat from the chat's
  // snapshot, the page's wished heights and the shell view's height.
  void updateFolderChatSlot(const nlohmann::json& state);
  // Asks the shell page where the slot is and places the pane there; one
  // request at a time, later wishes folded into one repeat.
  void refreshFolderChatAnchor();
  // The shell page's "FOLDER_CHAT_LAYOUT" report: the anchor is refreshed
  // when it names the slot shown now.
  void folderChatLayout(const FolderChatLayoutPayload& layout);
  std::optional<nlohmann::json> inlineNotesAnchorIdentity() const;
  // Something covers the inline chat: for the mine chat the home list's
  // own surfaces, for a folder chat the folders screen's rule.
  bool folderChatIsObscured() const;
  double folderChatDesiredHeight() const { return folderChatDesiredHeight_; }
  double folderChatMinimumHeight() const { return folderChatMinimumHeight_; }
  const std::optional<std::string>& folderChatAnchorTicket() const {
    return folderChatAnchorTicket_;
  }

  // --- leaving an inline chat ---
  bool deferFolderChatDeparture(std::function<void()> resume);
  // The same for the own-notes chat alone: a folder chat stays for the
  // recipes screen, which records it to come back to.
  bool deferMineChatDeparture(std::function<void()> resume);
  // ChatPresenterFolderReturn.cpp
  // A folder navigation's return away from the inline chat: the page hands
  // over its draft, the chat closes and `commit` navigates, at most once.
  // True only when `commit` ran and answered true. Refused at once, without
  // a word, when another chat is open, a departure runs or the chat is
  // busy; once started, a failure while `isCurrent` holds keeps the folder,
  // binds its chat again and says so.
  Task<bool> settleFolderChatReturn(std::function<bool()> isCurrent, std::function<bool()> commit);

  // --- the chat slice ---
  const std::shared_ptr<ChatHost>& chatPanel() const { return chatPanel_; }
  const std::shared_ptr<ChatCoordinator>& chatCoordinator() const { return chatCoordinator_; }
  const std::optional<ChatScope>& chatScope() const { return chatScope_; }
  const std::optional<std::string>& chatScopeKey() const { return chatScopeKey_; }
  const std::map<std::string, ChatResume>& chatResumes() const { return chatResumes_; }
  const std::optional<RetainedHomeChat>& retainedHomeChat() const { return retainedHomeChat_; }
  const std::optional<std::string>& homeChatFailedBinding() const { return homeChatFailedBinding_; }
  const std::optional<std::string>& mineChatFailedBinding() const { return mineChatFailedBinding_; }
  bool homeChatSidebar() const { return homeChatSidebar_; }
  bool homeChatObscured() const { return homeChatObscured_; }
  std::optional<std::int64_t> homeChatLayoutEpoch() const { return homeChatLayoutEpoch_; }
  const std::optional<SelectedChatPresentation>& selectedChatPresentation() const {
    return selectedChatPresentation_;
  }
  const std::optional<std::string>& selectedChatEntryPending() const {
    return selectedChatEntryPending_;
  }
  const std::optional<std::string>& selectedChatClosing() const { return selectedChatClosing_; }
  const std::optional<std::string>& selectedChatReturnPending() const {
    return selectedChatReturnPending_;
  }
  bool selectedChatReturnFocusing() const { return selectedChatReturnFocusing_; }
  const std::optional<std::string>& folderChatDeparture() const { return folderChatDeparture_; }
  std::optional<FolderChatPresentation>& folderChatPresentation() {
    return folderChatPresentation_;
  }

 private:
  // What a presentation's closures captured when it was built.
  struct Binding {
    ChatScope scope;
    std::string workspace;
    std::uint64_t client = 0;
    std::string lifetime;
    std::string actor;
    std::int64_t generation = 0;
    std::optional<std::string> homeKey;
  };
  // Hears one pane for the presentation it was made for.
  class PaneListener;

  bool canAct(const Binding& binding, const std::shared_ptr<ChatHost>& host) const;
  bool requestAllowed(const Binding& binding, const std::shared_ptr<ChatHost>& host,
                      const std::string& method) const;
  bool windowUnobstructed() const;
  ChatCoordinatorClosures makeClosures(const Binding& binding, const std::weak_ptr<ChatHost>& host);
  void installHooks(const Binding& binding, const std::shared_ptr<ChatHost>& host,
                    const std::shared_ptr<ChatCoordinator>& coordinator);
  void paneCreationFailed(const ChatScope& scope, const std::optional<std::string>& selectedToken);
  void routeCommand(const Binding& binding, const std::shared_ptr<ChatHost>& host,
                    const std::shared_ptr<ChatCoordinator>& coordinator,
                    const ChatCommand& command);
  void requestClose(const Binding& binding, const std::shared_ptr<ChatHost>& host,
                    const std::shared_ptr<ChatCoordinator>& coordinator);
  void denied(const Binding& binding, const std::shared_ptr<ChatHost>& host,
              const std::shared_ptr<ChatCoordinator>& coordinator);
  void failed(const Binding& binding, const std::shared_ptr<ChatHost>& host);
  void footerGeometryChanged(const Binding& binding, const std::shared_ptr<ChatHost>& host,
                             double height);
  void applyClearance(double clearance);
  void finishSelectedEntry(const std::string& token, bool committed);
  void selectedCloseAnswered(const std::string& token, const std::shared_ptr<ChatHost>& host,
                             const std::shared_ptr<ChatCoordinator>& coordinator,
                             const SelectedChatPresentation& presentation,
                             std::optional<std::int64_t> epoch,
                             std::optional<std::int64_t> revision,
                             std::optional<ChatNavigationReceipt> receipt,
                             std::function<void()> after, std::function<void(bool)> completion);
  void selectedReturn(const std::string& token, const SelectedChatPresentation& presentation,
                      bool ok, std::function<void()> after, std::function<void(bool)> completion);
  bool presentationCurrent(const SelectedChatPresentation& presentation) const;
  // The slot shown belongs to the open folder of this client and session.
  bool folderPresentationMatches(const FolderChatContext& context) const;
  void folderChatAnchorAnswered(const std::string& ticket, std::optional<std::uint64_t> shell,
                                std::optional<std::uint64_t> window,
                                const std::weak_ptr<ChatHost>& pane, const nlohmann::json& identity,
                                std::optional<UIRect> frame);
  void departureAnswered(const std::string& operation,
                         std::optional<ChatNavigationReceipt> receipt);
  void changed();

  Executor& executor_;
  ChatPresenterEnvironment& environment_;
  ChatPaneFactory& factory_;

  std::shared_ptr<ChatHost> chatPanel_;
  std::shared_ptr<ChatCoordinator> chatCoordinator_;
  std::map<std::string, ChatResume> chatResumes_;
  std::optional<ChatScope> chatScope_;
  std::optional<std::string> chatScopeKey_;
  std::optional<FolderChatPresentation> folderChatPresentation_;
  // The inline chat page's wished and least heights.
  double folderChatDesiredHeight_ = 0;
  double folderChatMinimumHeight_ = 0;
  std::vector<FolderChatCacheEntry> folderChatCache_;
  std::optional<std::string> folderChatAnchorTicket_;
  bool folderChatAnchorAgain_ = false;
  // Whether the inline folder chat was covered at the last binding check: a
  // dialog of the folders screen that opens or closes moves it.
  bool folderChatWasObscured_ = false;
  std::optional<std::string> homeChatFailedBinding_;
  std::optional<std::string> mineChatFailedBinding_;
  std::optional<RetainedHomeChat> retainedHomeChat_;
  bool homeChatSidebar_ = false;
  bool homeChatObscured_ = false;
  std::optional<std::int64_t> homeChatLayoutEpoch_;
  std::optional<double> retainedHomeComposerClearance_;
  std::optional<SelectedChatPresentation> selectedChatPresentation_;
  std::optional<std::string> selectedChatEntryPending_;
  std::optional<std::string> selectedChatClosing_;
  std::optional<std::string> selectedChatReturnPending_;
  bool selectedChatReturnFocusing_ = false;

  // An inline chat departure being settled with the page.
  struct Departure {
    std::string operation;
    std::function<void()> resume;
    std::weak_ptr<ChatHost> pane;
    std::weak_ptr<ChatCoordinator> coordinator;
    std::optional<std::string> slotToken;
    std::optional<std::uint64_t> client;
    std::optional<std::string> lifetime;
    std::string actor;
    std::string workspace;
    std::int64_t generation = 0;
    ShellScreen screen = ShellScreen::list;
    std::int64_t contextEpoch = 0;
    std::optional<std::int64_t> epoch;
    std::optional<std::int64_t> draftRevision;
  };
  std::optional<std::string> folderChatDeparture_;
  std::optional<Departure> departure_;

  std::unique_ptr<TaskScope> tasks_;
  WeakPtrFactory<ChatPresenter> weak_{this};
};

}  // namespace norvale
