#pragma once

#include <functional>
#include <string>

#include "base/bridge/ShellScreen.h"

namespace norvale {

class Executor;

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
  // The workspace the home chat belongs to.
  virtual std::string workspace() const = 0;
  // A folder entry under way is given up.
  virtual void forgetFolderEntry() = 0;
  // The folder navigation popup closes.
  virtual void closeFolderNavigationPopup() = 0;
  // The folder screens let go of the folder navigation and hide.
  virtual void leaveFolderScreens() = 0;
  // The recipes screen leaves for the note list's "ALL" view through its
  // own exit.
  virtual void leaveRecipesToList() = 0;
  // True when the template editor must close first; `resume` runs once it
  // has.
  virtual bool deferTemplateNavigation(std::function<void()> resume) = 0;
  // The open note may be left: an unsaved edit is discarded or kept as the
  // person answers.
  virtual bool confirmNoteDiscard() = 0;
  // The open note is closed on the way home, and the note header shows no
  // note afterwards.
  virtual void releaseOpenNote() = 0;
  virtual void resetNoteHeader() = 0;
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
