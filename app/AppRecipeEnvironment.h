/*
 * Declares the one object through which the recipe feature reaches the rest of the application. It
 * is built from a bundle that is almost entirely references, so its methods work on the
 * application's live parts and on owners filled in after construction. Its remaining state exists
 * to end access: when the delegate goes, a callback registered by the constructor sets a flag and
 * invalidates the weak pointers, and weakPtr() gives null from then on.
 */
#pragma once

#include <memory>
#include <string>

#include "base/check/WeakPtr.h"
#include "features/account/flows/AccountSession.h"
#include "features/recipes/glue/RecipeEnvironment.h"

namespace norvale {

// Forward declarations are enough here because Parts holds these types by reference or through
// references to shared_ptr; the .cpp includes the full definitions it calls into.
class AccountFlows;
class CalendarFlows;
class ChatFlows;
class MeetingActivityFlows;
class SettingsFlows;
struct AppServices;
class DelegateOperations;
struct FolderState;
struct LaunchState;
struct WindowState;
struct AppOwners;

// The recipes owner's environment over the parts of the application the
// composition hands it (Parts): each member reads or calls exactly the part it
// names. Main thread only; it lives no longer than those parts. Once the
// delegate begins to go (AppOwners::onDelegateGone), its weak pointers are
// null, as the delegate's are.
class AppRecipeEnvironment final : public RecipeEnvironment {
 public:
  // Whoever fills this must pass objects that outlive the environment: copying the bundle copies
  // the references, not what they refer to.
  struct Parts {
    AppServices& services;
    WindowState& windows;
    // The one member held by value, so the environment keeps its own AccountSession.
    AccountSession account;
    // Const, because the environment reads the launch state and never changes it.
    const LaunchState& launch;
    DelegateOperations& operations;
    // The owners' slots, read when asked: the composition fills them after.
    const std::shared_ptr<AccountFlows>& accountFlows;
    // Each slot is a reference to the shared_ptr itself. A copy taken while the slot was empty
    // would stay null after the composition filled it.
    const std::shared_ptr<CalendarFlows>& calendarFlows;
    const std::shared_ptr<FolderFlows>& folderFlows;
    const std::shared_ptr<HomeFlows>& homeFlows;
    const std::shared_ptr<ChatFlows>& chatFlows;
    const std::shared_ptr<MeetingActivityFlows>& activityFlows;
    const std::shared_ptr<NoteDocumentFlows>& noteDocuments;
    const std::shared_ptr<RecipeFlows>& recipeFlows;
    const std::shared_ptr<SettingsFlows>& settingsFlows;
  };

  // Registers itself in `owners` to hear when the delegate goes.
  AppRecipeEnvironment(const Parts& parts, AppOwners& owners);
  ~AppRecipeEnvironment() override;
  // The registered callback and the weak pointers refer to this one object; a copy would not be
  // registered and would miss the delegate's going.
  AppRecipeEnvironment(const AppRecipeEnvironment&) = delete;
  AppRecipeEnvironment& operator=(const AppRecipeEnvironment&) = delete;

  WeakPtr<RecipeEnvironment> weakPtr() override;
  Executor& main() override;
  WebViewFactory& webViews() override;
  AlertPresenter& alerts() override;
  DesktopSettings& desktop() override;
  std::shared_ptr<ChatPanePlatform> chatPanes() override;
  std::shared_ptr<RecipeEditorPlatform> recipeEditor() override;
  std::optional<std::filesystem::path> developerCheckout() override;
  std::shared_ptr<GenericPasswordStore> draftKeychain() override;
  std::function<void(SealedDraftWriteStage)> draftWriteFault() override;
  AccountSession account() const override;
  bool sessionUsable() const override;
  std::int64_t requestGeneration() const override;
  std::optional<std::string> openNoteID() const override;
  NoteKind openNoteKind() const override;
  void setNoteStatus(std::string status) override;
  void setNoteKindSegment(int segment) override;
  void setNoteMeetingInput(const std::string& meeting) override;
  void forgetOpenNote() override;
  void resetNoteHeader() override;
  void advanceRequestGeneration() override;
  std::string homeListView() const override;
  void resetSearch() override;
  const std::optional<std::string>& folderEntryPending() const override;
  void setFolderEntryPending(std::optional<std::string> ticket) override;
  ShellScreen shellScreen() const override;
  void setShellScreen(ShellScreen screen) override;
  bool settingsOpen() const override;
  bool modalSurfaceUp() const override;
  bool auxiliaryPanelUp() const override;
  bool terminating() const override;
  ShellHost* shell() const override;
  std::uint64_t shellSerial() const override;
  bool shellOperational() const override;
  void setDocumentModality(bool inert, std::function<void(bool)> answer) override;
  void focusShellHome() override;
  void focusRecipeResult() override;
  void focusRecipeEditor(std::int64_t contextEpoch, std::int64_t recipeEpoch) override;
  NoteEditorHost* editor() const override;
  std::int64_t shellContextEpoch() const override;
  void publishShell(bool audioOwnedTransition) override;
  bool suppressShellProjection(bool suppressed) override;
  void closeAuxiliaryPresentationOnly() override;
  void disableSharing() override;
  void refreshCalendarIfDue() override;
  bool metadataSheetOpen() override;
  void synchronizeDocumentModality() override;
  FolderFlows& folderFlows() override;
  HomeFlows& homeFlows() override;
  ChatPresenter* chatPresenter() override;
  std::shared_ptr<NoteDocumentFlows> noteDocuments() override;
  RecipeFlows& recipeFlows() override;

 private:
  // The const stops the bundle from being replaced but does not reach through its references, so
  // methods can still write to the window state.
  const Parts parts_;
  // Goes from false to true once, in the constructor's callback, and is never reset.
  bool delegateGone_ = false;
  // Declared last so that it is destroyed first, before the members a weak pointer's holder could
  // reach through this object.
  WeakPtrFactory<RecipeEnvironment> weak_{this};
};

}  // namespace norvale
