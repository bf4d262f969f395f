#pragma once

#include <string_view>

namespace norvale::log {

// The subsystem a log line comes from: one closed set, so that a line's
// domain is always one of these names (what the journal shows and a reader
// filters by) and never a spelling made up at the call site. Add a domain
// here when a new subsystem starts to log.
enum class Domain {
  account,       // sign-in, invitations and the personal workspace
  app,           // the composition root: start-up, menus, timers, services
  async,         // tasks and scopes
  audio,         // audio devices and their panes
  calendar,      // the calendar, reminders and status items
  chat,          // chat over notes
  editor,        // the note editor
  folders,       // folders, their notes and files
  home,          // the home list, search and the trash
  launch,        // launch configuration and start-up readiness
  lifecycle,     // quitting and termination
  localBackend,  // the local backend link and its supervisor
  meetings,      // meeting metadata and activity
  note,          // the open note and its document
  preferences,   // the preferences file
  recipes,       // recipes, their editor and drafts
  recording,     // capture, the live stream and its coordinator
  session,       // the desktop session and the signed-in session
  sharing,       // sharing and public links
  shell,         // the shell page and its commands
  summaries,     // summaries and their variants
  testing,       // the development build's test control
  ui,            // windows, sheets and views
  verify,        // failed invariant checks
  web,           // web views
};

// The domain's lower-case name as it is written: "recording", "home", ...
std::string_view name(Domain domain);

}  // namespace norvale::log
