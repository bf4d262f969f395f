#pragma once

#include "app/owners/recipes/RecipeEnvironment.h"

namespace norvale {

class AppDelegate;
struct AppOwners;

// The recipes owner's environment over the application delegate: each
// member reads or writes exactly the delegate's state or flows it names.
// Main thread only; it holds the delegate by reference and lives no longer
// than it. Once the delegate begins to go (AppOwners::onDelegateGone),
// its weak pointers are null, as the delegate's are.
class AppRecipeEnvironment final : public RecipeEnvironment {
 public:
  // Registers itself in `owners` to hear when the delegate goes.
  AppRecipeEnvironment(AppDelegate& delegate, AppOwners& owners);
  ~AppRecipeEnvironment() override;
  AppRecipeEnvironment(const AppRecipeEnvironment&) = delete;
  AppRecipeEnvironment& operator=(const AppRecipeEnvironment&) = delete;

  WeakPtr<RecipeEnvironment> weakPtr() override;
  AppServices& services() override;
  RecipeState& recipes() override;
  const AccountState& account() const override;
  bool sessionUsable() const override;
  const NoteState& note() const override;
  void setNoteStatus(std::string status) override;
  void setNoteKindSegment(int segment) override;
  void setNoteMeetingInput(const std::string& meeting) override;
  void forgetOpenNote() override;
  void resetNoteHeader() override;
  void advanceRequestGeneration() override;
  const HomeState& home() const override;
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
  NoteEditorHost* editor() const override;
  const std::optional<NativeLaunchConfiguration>& launchConfiguration() const override;
  std::int64_t shellContextEpoch() const override;
  void publishShell(bool audioOwnedTransition) override;
  bool suppressShellProjection(bool suppressed) override;
  void closeAuxiliaryPresentationOnly() override;
  AccountFlows& accountFlows() override;
  CalendarFlows& calendar() override;
  FolderFlows& folderFlows() override;
  HomeFlows& homeFlows() override;
  ChatPresenter* chatPresenter() override;
  MeetingActivityFlows& meetingActivity() override;
  std::shared_ptr<NoteDocumentFlows> noteDocuments() override;
  RecipeFlows& recipeFlows() override;
  SettingsFlows& settingsFlows() override;

 private:
  AppDelegate& delegate_;
  bool delegateGone_ = false;
  WeakPtrFactory<RecipeEnvironment> weak_{this};
};

}  // namespace norvale
