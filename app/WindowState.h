#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace norvale {

class FailureNoticeView;
class InactiveCover;
class LaunchCover;
class MainWindow;
class MissionControlMonitor;
class NoteEditorHost;
class SheetPanel;
class ShellHost;

// The main window and what lives in it, with the starting values of a
// fresh process. The window and the failure notice are the window kit's;
// the rest is owned here. Plain fields; main thread.
struct WindowState {
  WindowState();
  ~WindowState();

  MainWindow* window = nullptr;
  std::unique_ptr<ShellHost> shell;
  // Serial of the shell host in `shell`, and of its web view for the cursor
  // mirrors (0 without a shell).
  std::uint64_t shellSerial = 0;
  // The shell page was shown for the first time.
  bool revealed = false;
  // The shell host exists and its renderer has not failed.
  bool shellOperational = false;
  // A renderer failure is being handled: publication does nothing.
  bool suppressShellProjection = false;
  FailureNoticeView* shellFailure = nullptr;
  std::unique_ptr<NoteEditorHost> editor;
  std::unique_ptr<LaunchCover> launchCover;
  std::uint64_t launchCoverSerial = 0;
  std::unique_ptr<InactiveCover> inactiveCover;
  std::unique_ptr<MissionControlMonitor> missionControlMonitor;
  bool missionControlPresented = false;
  // The auxiliary panel over the main window (development, sharing).
  std::unique_ptr<SheetPanel> auxiliaryPanel;
  std::optional<std::string> auxiliaryHeading;
  // A running transition that keeps the web documents inert.
  std::optional<std::string> documentTransition;
};

}  // namespace norvale
