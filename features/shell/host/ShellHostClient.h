#pragma once

namespace norvale {

class ShellCommand;

// What a shell host tells the one that shows its page: the main window, or
// a popup running a second instance of the page. Main thread only. The host
// keeps its client for as long as the host runs and holds it alive through
// each call, so a client may close or destroy the host from inside any of
// them; a client holds what it reports to weakly.
class ShellHostClient {
 public:
  virtual ~ShellHostClient() = default;

  // The presentation gate revealed the page for the first time.
  virtual void shellPresented() = 0;
  // A command the page posted that the host's validator admitted.
  virtual void shellCommand(const ShellCommand& command) = 0;
  // The page failed (its load, its renderer, the first presentation's
  // watchdog or a refused push); the host has stopped.
  virtual void shellFailed() = 0;

  // What only some clients follow; the others leave these as they are.
  // The page accepted a push and drew the note controls it carries.
  virtual void noteControlsRendered() {}
  // The page accepted a push (after noteControlsRendered).
  virtual void projectionAcknowledged() {}
  // The folder navigation popup's page has its list ready for the keyboard.
  virtual void navigationPopupReady() {}
};

}  // namespace norvale
