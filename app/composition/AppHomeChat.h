#pragma once

#include <memory>

#include "features/home/glue/HomeChat.h"

namespace norvale {

class ChatOwner;
class ChatPresenter;
struct AppOwners;

// The home owner's chat bound to the chat owner, which it keeps; the folder
// chat's folder is read from the folder owner at each binding. Main thread
// only; made for the home owner, it lives no longer than the owners it
// reads.
class AppHomeChat final : public HomeChat {
 public:
  // Read at each call: the owners are made one after another.
  AppHomeChat(std::shared_ptr<ChatOwner> chat, AppOwners& owners);
  ~AppHomeChat() override;

  std::shared_ptr<ChatHost> chatPanel() const override;
  std::shared_ptr<ChatCoordinator> chatCoordinator() const override;
  void handOverDraft(std::shared_ptr<ChatHost> pane, std::shared_ptr<ChatCoordinator> flow,
                     std::string token, std::function<bool()> isCurrent,
                     std::function<void(bool)> done) override;
  void releaseNavigation(const std::shared_ptr<ChatHost>& pane, const std::string& token) override;
  void updateHomeChat() override;
  void closeChat(bool forget) override;
  void showNoteChat() override;
  void showWorkspaceChat(const std::string& workspace) override;
  void homeChatLayout(bool sidebar, bool obscured) override;
  void discardRetainedHomeChat() override;
  void homeOwnerChanged() override;
  void clearFailedBindings() override;
  void forgetResumes() override;
  std::optional<nlohmann::json> mineChatSlot() const override;
  bool mineChatFailureCurrent() const override;
  bool deferMineChatDeparture(std::function<void()> resume) override;
  void bindFolderChat() override;
  void refreshFolderChatAnchor() override;
  std::optional<nlohmann::json> folderChatSlot() const override;
  void folderChatLayout(const FolderChatLayoutPayload& layout) override;
  bool deferFolderChatDeparture(std::function<void()> resume) override;
  Task<bool> settleFolderChatReturn(std::function<bool()> isCurrent,
                                    std::function<bool()> commit) override;
  void openSelectedChat(const EpochRevisionPayload& selection) override;
  bool selectedChatShown() const override;
  bool selectedChatOutlived(const SelectedNoteSelection& selection) const override;
  void closeSelectedChat(std::function<void()> after,
                         std::function<void(bool)> completion) override;
  bool deferSelectedChatNavigation(std::function<void()> navigation) override;
  bool selectedChatNavigationOwned() const override;
  void bindNoteRewriteToCurrentChat() override;
  void closeNoteRewriteReview() override;
  bool showRecordingNotes(const std::optional<nlohmann::json>& notes,
                          const std::optional<std::string>& noteID) override;

 private:
  ChatPresenter& presenter() const;

  std::shared_ptr<ChatOwner> chat_;
  AppOwners& owners_;
};

}  // namespace norvale
