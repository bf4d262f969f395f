#pragma once

#include <string>

#include "base/bridge/ShellScreen.h"

namespace norvale {

class Executor;
class FolderFlows;
class RecipeFlows;
struct HomeState;
struct NoteState;

// What the home owner itself needs of the application to go home, to show
// the home chat and to bind the folder chat; its parts declare their own.
// Implemented by the composition; main thread only; every member may
// re-enter the owner.
class HomeOwnerEnvironment {
 public:
  virtual ~HomeOwnerEnvironment() = default;

  virtual Executor& executor() = 0;
  virtual ShellScreen shellScreen() const = 0;
  virtual void setShellScreen(ShellScreen screen) = 0;
  // The home list's view.
  virtual const HomeState& home() const = 0;
  // The workspace the home chat belongs to.
  virtual std::string workspace() const = 0;
  // A folder entry under way is given up.
  virtual void forgetFolderEntry() = 0;
  // The folder screens, their popup and their chat.
  virtual FolderFlows& folders() = 0;
  // The recipes screen and the template editor, which hold their own exits.
  virtual RecipeFlows& recipes() = 0;
  // The open note may be left: an unsaved edit is discarded or kept as the
  // person answers.
  virtual bool confirmNoteDiscard() = 0;
  // The open note, closed on the way home.
  virtual NoteState& note() = 0;
  // The editor gives the note up for navigation.
  virtual void revokeEditor() = 0;
  virtual void resetSearch() = 0;
  virtual void closeAuxiliaryPresentationOnly() = 0;
  virtual void advanceRequestGeneration() = 0;
  virtual void disableSharing() = 0;
  virtual void refreshCalendarIfDue() = 0;
  virtual void publishShell() = 0;
};

}  // namespace norvale
