#pragma once

#include <memory>

#include "app/AppSessionReads.h"
#include "app/SearchEntryEnvironment.h"
#include "features/account/flows/AccountSession.h"

namespace norvale {

class DelegateOperations;
struct LaunchState;
struct WindowState;

// The search entry's environment over the parts of the application it is
// handed: each member reads or calls exactly the part it names. Main thread
// only; it lives no longer than those parts.
class AppSearchEntryEnvironment final : public AppSessionReads<SearchEntryEnvironment> {
 public:
  struct Parts {
    AccountSession account;
    const LaunchState& launch;
    const WindowState& windows;
    DelegateOperations& operations;
    // The owners' slots, read when asked: the composition fills them after.
    const std::shared_ptr<AccountFlows>& accountFlows;
    const std::shared_ptr<FolderFlows>& folderFlows;
    const std::shared_ptr<HomeFlows>& homeFlows;
    const std::shared_ptr<NoteDocumentFlows>& noteDocuments;
    const std::shared_ptr<RecipeFlows>& recipeFlows;
  };

  explicit AppSearchEntryEnvironment(const Parts& parts);
  ~AppSearchEntryEnvironment() override;
  AppSearchEntryEnvironment(const AppSearchEntryEnvironment&) = delete;
  AppSearchEntryEnvironment& operator=(const AppSearchEntryEnvironment&) = delete;

  WeakPtr<SearchEntryEnvironment> weakPtr() override;
  const HomeState& home() const override;
  NoteEditorHost* editor() const override;
  bool shellOperational() const override;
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
  const Parts parts_;
  WeakPtrFactory<SearchEntryEnvironment> weak_{this};
};

}  // namespace norvale
