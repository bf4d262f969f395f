#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "features/home/flows/DispatchContext.h"

namespace norvale {

class AppDelegate;
class ShellDispatcher;

// The application's side of the shell command dispatch: answers the
// dispatch frame's questions from the delegate's state and the feature
// owners, binds the handlers of the actions that act in this build (local
// backend, connection and start-up retries, the development panel), and
// reports each outcome and each not-built line to the testing observer.
//
// Main thread only; one command at a time, synchronously; never throws.
class ShellCommandRouter final : public DispatchContext {
 public:
  explicit ShellCommandRouter(AppDelegate& delegate);
  ~ShellCommandRouter() override;

  void dispatch(const ShellCommand& command, bool folderNavigationPopupOnly);
  // The real rows of the action table this application left without a
  // handler (none, or the constructor would not have returned).
  std::vector<std::string_view> unboundRealRowsForTesting() const;

  bool guidePresented() override;
  void refreshShellContext() override;
  std::int64_t shellContextEpoch() override;
  void cancelActivityStart() override;
  bool noteFolderOpening() override;
  Panel trashPanel() override;
  Panel noteFolderPanel() override;
  bool available() override;
  FoldersLock foldersLock() override;
  void filesDepartureBlocked() override;
  void foldersDepartureBlocked() override;
  bool giveUpFolderChange() override;
  RecipeEditorMode recipeEditorMode() override;
  void leaveRecipesToList(std::string view) override;
  void leaveRecipesToEntry() override;
  void openSettingsSection(std::string section) override;
  bool recordingPanelBlocks() override;
  bool audioCloseNoticeApplies() override;
  void showAudioCloseNotice() override;
  bool settingsOpen() override;
  bool sessionUsable() override;
  bool chatScopeIsMine() override;
  bool deferFolderChatDeparture(const ShellCommand& command) override;
  void publish() override;

 private:
  void bindHandlers();
  void bindAccount();
  void bindHome();
  void bindSettings();
  void bindCalendar();
  void bindSearch();
  void bindSearchScope();
  void bindNoteDocuments();
  void bindRecording();

  AppDelegate& delegate_;
  std::unique_ptr<ShellDispatcher> dispatcher_;
};

}  // namespace norvale
