#pragma once

#include "app/SearchEntryEnvironment.h"

namespace norvale {

class AppDelegate;

// The search entry's environment over the application delegate: each
// member reads or calls exactly what of the delegate it names. Main thread
// only; it holds the delegate by reference and lives no longer than it.
class AppSearchEntryEnvironment final : public SearchEntryEnvironment {
 public:
  explicit AppSearchEntryEnvironment(AppDelegate& delegate);
  ~AppSearchEntryEnvironment() override;
  AppSearchEntryEnvironment(const AppSearchEntryEnvironment&) = delete;
  AppSearchEntryEnvironment& operator=(const AppSearchEntryEnvironment&) = delete;

  WeakPtr<SearchEntryEnvironment> weakPtr() override;
  HomeState& home() override;
  const AccountState& account() const override;
  bool sessionUsable() const override;
  const NoteState& note() const override;
  NoteEditorHost* editor() const override;
  bool shellOperational() const override;
  ShellScreen shellScreen() const override;
  std::int64_t searchRouteEpoch() const override;
  void setShellScreen(ShellScreen screen) override;
  void advanceRequestGeneration() override;
  void forgetOpenNote() override;
  void refreshShellContext() override;
  void closeAuxiliaryPresentationOnly() override;
  void publishShell(bool audioOwnedTransition) override;
  void prepareSearch() override;
  void showSearchResults(const std::string& query) override;
  AccountFlows& accountFlows() override;
  FolderFlows& folderFlows() override;
  HomeFlows& homeFlows() override;
  std::shared_ptr<NoteDocumentFlows> noteDocuments() override;
  RecipeFlows& recipeFlows() override;

 private:
  AppDelegate& delegate_;
  WeakPtrFactory<SearchEntryEnvironment> weak_{this};
};

}  // namespace norvale
