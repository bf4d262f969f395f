/*
 * Declares the one object through which folder code reaches the application, together with the
 * bundle of references it is built from. The bundle is copied into the object once, and its
 * members are then read again at each call, so later changes in the application show without any
 * update here. Account and session reads come from the AppSessionReads base, while the overrides
 * here cover the rest. Weak pointers from this class follow the delegate's life, which may end
 * before the object's own.
 */
#pragma once

#include <memory>

#include "app/AppSessionReads.h"
#include "features/account/flows/AccountSession.h"
#include "features/folders/glue/FolderEnvironment.h"

namespace norvale {

// Forward declarations are enough because the header names these types through references and
// shared pointers; the source file includes the full definitions it calls into.
class DelegateOperations;
class ChatFlows;
class HomeFlows;
class RecipeFlows;
class RecordingFlows;
class SummaryFlows;
struct AppServices;
struct LaunchState;
struct ChatState;
struct HomeState;
struct WindowState;
struct AppOwners;

// The folders owners' environment over the parts of the application the
// composition hands it (Parts): each member reads or calls exactly the part it
// names. Main thread only; it lives no longer than those parts. Once the
// delegate begins to go (AppOwners::onDelegateGone), its weak pointers are
// null, as the delegate's are.
class AppFolderEnvironment final : public AppSessionReads<FolderEnvironment> {
 public:
  // Reference members mean that the struct can be copied but not reassigned, and that each must be
  // bound when it is built. The account session is the one member held by value.
  struct Parts {
    AppServices& services;
    TaskScope& tasks;
    FolderOperationArbiter& folderOperations;
    AccountSession account;
    // Launch and window state are const, so this class can read them but has to ask operations, or
    // the shell itself, for a change.
    const LaunchState& launch;
    const WindowState& windows;
    DelegateOperations& operations;
    // The owners' slots, read when asked: the composition fills them after.
    const std::shared_ptr<FolderFlows>& folderFlows;
    const std::shared_ptr<AccountFlows>& accountFlows;
    const std::shared_ptr<NoteDocumentFlows>& noteDocuments;
    const std::shared_ptr<RecordingFlows>& recordingFlows;
    const std::shared_ptr<SummaryFlows>& summaryFlows;
    const std::shared_ptr<RecipeFlows>& recipeFlows;
    const std::shared_ptr<MeetingActivityFlows>& activityFlows;
    const std::shared_ptr<SettingsFlows>& settingsFlows;
    // A reference to the slot matters here: a shared pointer copied while the slot was empty would
    // stay null after the composition filled it.
    const std::shared_ptr<ChatFlows>& chatFlows;
    const std::shared_ptr<HomeFlows>& homeFlows;
  };

  // Registers itself in `owners` to hear when the delegate goes.
  AppFolderEnvironment(const Parts& parts, AppOwners& owners);
  ~AppFolderEnvironment() override;
  // A copy would have its own weak pointer factory but no hook in the owners, so it would not hear
  // the delegate go. Declaring these also leaves the class without move operations.
  AppFolderEnvironment(const AppFolderEnvironment&) = delete;
  AppFolderEnvironment& operator=(const AppFolderEnvironment&) = delete;

  // Ask for a new pointer when making a callback, and test it when the callback runs; it may turn
  // null while this object still exists.
  WeakPtr<FolderEnvironment> weakPtr() override;
  Executor& executor() override;
  TaskScope& tasks() override;
  ModalRegistry& modals() override;
  AlertPresenter& alerts() override;
  std::shared_ptr<FolderFilesPlatform> folderFilesPlatform() override;
  FolderOperationArbiter& folderOperations() override;
  void setNoteStatus(std::string status) override;
  void setNoteKindSegment(int segment) override;
  void setNoteMeetingInput(const std::string& meeting) override;
  void forgetOpenNote() override;
  void advanceRequestGeneration() override;
  void setShellScreen(ShellScreen screen) override;
  bool settingsOpen() const override;
  bool modalSurfaceUp() const override;
  bool auxiliaryPanelUp() const override;
  bool terminating() const override;
  bool audioCaptureRequiresEnd() override;
  bool recipeSurfaceUp() override;
  bool selectedChatUp() const override;
  bool audioPanelUp() override;
  bool summaryMenuShown() const override;
  bool endSummaryRunning() const override;
  bool recordingHoldsDeletion() override;
  void closeAudio() override;
  MainWindow* mainWindow() const override;
  bool shellPresent() const override;
  // Null when there is nothing projected. The caller doesn't own the result.
  const nlohmann::json* shellProjection() const override;
  bool shellStopped() const override;
  bool shellLoaded() const override;
  // The completion runs through the shell, so it depends on a shell being there at the time of the
  // call.
  void folderNavigationAnchor(const std::string& openToken, std::int64_t context,
                              std::int64_t popupRevision,
                              std::function<void(std::optional<UIRect>)> completion) override;
  void restoreNavigationOpener(const std::string& openToken, std::int64_t context,
                               std::int64_t popupRevision, std::function<bool()> current) override;
  void focusHome() override;
  std::uint64_t shellSerial() const override;
  bool shellOperational() const override;
  NoteEditorHost* editor() const override;
  bool documentTransitionRunning() const override;
  std::int64_t shellContextEpoch() const override;
  void advanceShellContextEpoch() override;
  void publishShell(bool audioOwnedTransition) override;
  void dispatchShell(const ShellCommand& command, bool folderNavigationPopupOnly) override;
  void closeAuxiliaryPresentationOnly() override;
  void returnToSearch(const FolderNavigationRoute::Search& search) override;
  std::string homeView() const override;
  FolderNavigationRoute::Search searchShown() const override;
  void goHome() override;
  void selectHomeView(const std::string& view) override;
  void closeChat() override;
  std::shared_ptr<const FolderEntryChat> entryChat() override;
  // The scope must be mine for a departure to be deferred here; folderChatShown answers for the
  // folder scope.
  bool deferMineChatDeparture(std::function<void()> resume) override;
  bool deferSelectedChatNavigation(std::function<void()> navigation) override;
  Task<bool> settleFolderChatReturn(std::function<bool()> isCurrent,
                                    std::function<bool()> commit) override;
  void setFolderChatReadiness(std::optional<bool> ready) override;
  bool folderChatShown() const override;
  bool chatBusy() override;
  void openRecipes() override;
  void hideRecipes() override;
  void leaveRecipesToList(std::function<void()> afterList) override;
  bool deferTemplateNavigation(std::function<void()> resume) override;
  // Both callbacks are handed to the recipe departure rules, and the result tells whether the
  // departure was reached before the call returned.
  bool departRecipes(std::function<bool()> isCurrent,
                     std::function<bool()> confirmDiscard) override;
  std::optional<std::int64_t> recipeDepartureContext(std::int64_t before, bool showedDiscardAlert,
                                                     bool ownerCurrent) const override;
  FolderFlows& folderFlows() override;
  AccountFlows& accountFlows() override;
  std::shared_ptr<NoteDocumentFlows> noteDocuments() override;
  MeetingActivityFlows& meetingActivity() override;
  SettingsFlows& settingsFlows() override;

 private:
  // Const keeps the bundle fixed for the object's life, though the objects behind its references
  // may still change.
  const Parts parts_;
  // Goes from false to true once and isn't set back.
  bool delegateGone_ = false;
  // Declared last so that it is destroyed first: weak pointers end before the parts they would
  // lead to.
  WeakPtrFactory<FolderEnvironment> weak_{this};
};

}  // namespace norvale
