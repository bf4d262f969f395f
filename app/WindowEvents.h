#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/UISubscription.h"
#include "platform/ui/UIWindow.h"

namespace norvale {

class WindowEventsEnvironment;

// The main window's and the application's life events: a close request
// hides the window while a menu-bar item can bring it back and otherwise
// asks to quit (it never closes the window), a really closed window empties the
// note screen, minimising or leaving the application stops the editor's
// image work, coming back re-binds the note rewrite. Follows the window's
// presence to tell key, minimise and restore apart, and the application's
// active state.
//
// Main thread only; never throws.
class WindowEvents {
 public:
  explicit WindowEvents(std::unique_ptr<WindowEventsEnvironment> environment);
  ~WindowEvents();

  // Starts following the main window and the application.
  void observe();

  // A close of the main window that something short-lived holds up (the
  // selected chat on its way, an opening, a transition) waits for it and is
  // then carried out; one held up by what waits for the person (a sheet, a
  // recording, a question) is answered at once, as before.
  bool windowShouldClose(std::uint64_t window);
  // After each change of the application's state: carries out a waiting
  // close once nothing short-lived holds it up any more.
  void stateChanged();
  void windowWillClose(std::uint64_t window);
  void windowDidBecomeKey();
  void windowDidMiniaturize();
  void windowDidDeminiaturize();
  void applicationDidResignActive();
  void applicationDidBecomeActive();
  bool applicationShouldHandleReopen();

 private:
  void stopEditorImageWork();
  void presenceChanged(const WindowPresence& presence);

  std::unique_ptr<WindowEventsEnvironment> environment_;
  WindowPresence last_;
  bool closeWaiting_ = false;
  UISubscription subscription_;
};

}  // namespace norvale
