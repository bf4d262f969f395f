/*
 * Forwards the calls of two home environments, one for trashing notes and one for note folders, to
 * the application delegate. Both adapters hold the same delegate reference and no state of their
 * own, so ending the folder opening through either one clears the same slot in the home state.
 * makeHomeOwnerEnvironments builds the pair and hands their ownership to the caller.
 */
#include "app/AppHomeEnvironments.h"

#include "app/AppDelegate.h"
#include "features/folders/flows/FolderFlows.h"
#include "features/folders/rules/FolderOperationArbiter.h"
#include "features/home/flows/HomeFlows.h"

namespace norvale {

namespace {

class AppNoteTrashActionEnvironment final : public NoteTrashActionEnvironment {
 public:
  explicit AppNoteTrashActionEnvironment(AppDelegate& delegate) : delegate_(delegate) {}

  Executor& executor() override { return delegate_.services().main; }
  ShellScreen shellScreen() const override { return delegate_.shellScreen(); }
  HomeState& home() override { return delegate_.home(); }
  void openingEnded() override { delegate_.home().noteFolderOpening.reset(); }
  void wakeFolderOperations() override { delegate_.folderOperations().wake(); }
  void publishShell() override { delegate_.publishShell(false); }
  void refreshList() override { delegate_.owners().home->refreshList(); }

 private:
  AppDelegate& delegate_;
};

class AppNoteFolderActionEnvironment final : public NoteFolderActionEnvironment {
 public:
  explicit AppNoteFolderActionEnvironment(AppDelegate& delegate) : delegate_(delegate) {}

  Executor& executor() override { return delegate_.services().main; }
  void openingEnded() override { delegate_.home().noteFolderOpening.reset(); }
  void wakeFolderOperations() override { delegate_.folderOperations().wake(); }
  void publishShell() override { delegate_.publishShell(false); }
  void folderCreated(const std::string& id) override {
    delegate_.owners().folders->knownFolderWrite("CREATE", id);
  }
  void refreshShownList() override {
    // The list is refreshed only while the shell shows it; on another screen this call does
    // nothing. The trash environment's refreshList makes no such test, and offers shellScreen
    // separately.
    if (delegate_.shellScreen() == ShellScreen::list) delegate_.owners().home->refreshList();
  }

 private:
  AppDelegate& delegate_;
};

}  // namespace

// Fills the trash and folder slots only; home, list and opening keep their default values.
HomeOwnerEnvironments makeHomeOwnerEnvironments(AppDelegate& delegate) {
  HomeOwnerEnvironments environments;
  environments.trash = std::make_unique<AppNoteTrashActionEnvironment>(delegate);
  environments.folder = std::make_unique<AppNoteFolderActionEnvironment>(delegate);
  return environments;
}

}  // namespace norvale
