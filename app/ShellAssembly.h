#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/lifecycle/LaunchInputs.h"

namespace norvale {

class AppDelegate;
class MainShellClient;
class NoteImageDropEditor;

// Builds the main window once: its size and appearance, the note screen's
// native values, the shell page's host and its callbacks, the failure
// notice, the drag region, the note-image drop, the inactive and launch
// covers and the overview monitor. Handles what the window shows when the
// overview presents it and when the shell's renderer fails.
//
// Main thread only; never throws. Callbacks hold the delegate weakly and
// check that the host or cover they belong to is still the delegate's.
class ShellAssembly {
 public:
  explicit ShellAssembly(AppDelegate& delegate) : delegate_(delegate) {}

  void buildShell(std::optional<std::filesystem::path> resourceOverride, bool showLaunchCover,
                  const UIProfile& profile);
  void handleRendererFailure();
  void missionControlPresentation(bool presented);
  // The editor that may take a note image dropped onto the shell now.
  NoteImageDropEditor* currentNoteImageDropEditor();
  // The shell page was shown: reveals the window, once, while the host and
  // the cover are the ones the callback was made for.
  void firstPresentation(std::uint64_t shellSerial, std::uint64_t coverSerial);
  // The client of the shell page's host, once it is built.
  const MainShellClient* shellClientForTesting() const { return shellClient_.get(); }

 private:
  void installLaunchCover();

  AppDelegate& delegate_;
  std::shared_ptr<MainShellClient> shellClient_;
};

}  // namespace norvale
