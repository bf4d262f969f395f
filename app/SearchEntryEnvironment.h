#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/account/flows/AccountSession.h"

namespace norvale {

class AccountFlows;
class FolderFlows;
class HomeFlows;
class NoteDocumentFlows;
class NoteEditorHost;
class RecipeFlows;
struct HomeState;

// What the search entry needs of the rest of the application: the home
// state its search inputs and coordinator are kept in (changed through the
// home flows' steps), read-only views of
// the session and the note, the moves of an entry into the results (screen,
// request generation, shell context), the delegate's own search steps, the
// shell's publication and the owners an entry closes or asks.
//
// Main thread only. The composition root implements it over the delegate;
// the weak pointer it gives turns null when it goes.
class SearchEntryEnvironment {
 public:
  virtual ~SearchEntryEnvironment() = default;

  virtual WeakPtr<SearchEntryEnvironment> weakPtr() = 0;
  // The search's own slots among the home list's.
  virtual const HomeState& home() const = 0;

  virtual AccountSession account() const = 0;
  virtual bool sessionUsable() const = 0;
  virtual NoteEditorHost* editor() const = 0;
  virtual bool shellOperational() const = 0;
  virtual ShellScreen shellScreen() const = 0;
  virtual std::int64_t searchRouteEpoch() const = 0;

  // The moves of an entry.
  virtual void setShellScreen(ShellScreen screen) = 0;
  virtual void advanceRequestGeneration() = 0;
  virtual void forgetOpenNote() = 0;
  virtual void refreshShellContext() = 0;
  virtual void closeAuxiliaryPresentationOnly() = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;

  // The delegate's search steps (they reach this entry again).
  virtual void prepareSearch() = 0;
  virtual void showSearchResults(const std::string& query) = 0;

  // The owners an entry closes or asks.
  virtual AccountFlows& accountFlows() = 0;
  virtual FolderFlows& folderFlows() = 0;
  virtual HomeFlows& homeFlows() = 0;
  virtual std::shared_ptr<NoteDocumentFlows> noteDocuments() = 0;
  virtual RecipeFlows& recipeFlows() = 0;
};

}  // namespace norvale
