#pragma once

namespace norvale {

// Whether anything happened on the main loop between two of its dispatches:
// a job or timer of the main executor ran, or a descriptor the loop watches
// (the display, a socket, another thread's wake-up) became ready. Nothing
// changes on the main thread without one of these, so a repeating job that
// finds the loop quiet since its last run knows that what it reads is as it
// left it, except for what changes with time alone.
//
// Main thread only.
class MainLoopActivity {
 public:
  virtual ~MainLoopActivity() = default;

  // Called from inside a dispatch: remembers the loop as it is now.
  virtual void mark() = 0;
  // Called from inside a later dispatch: true when nothing but that
  // dispatch itself happened since the last mark(); false before any mark.
  virtual bool quietSinceMark() const = 0;
};

}  // namespace norvale
