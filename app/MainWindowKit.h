#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/UIGeometry.h"

namespace norvale {

class FailureNoticeView;
class InactiveCover;
class LaunchCover;
class MainWindow;
class MissionControlMonitor;
class NoteImageDropEditor;
class ShellHost;

// The native parts of the main window, made in the order the shell assembly
// asks for them. The composition root implements it over the desktop
// toolkit; tests use a fake. The kit owns the window and the views it makes
// inside it; the objects it hands out as unique_ptr are the caller's. Main
// thread only.
class MainWindowKit {
 public:
  virtual ~MainWindowKit() = default;

  // The main window, made once with the given content size (titled, closable,
  // minimisable, resizable, minimum content 500 × 400, the page colour as its
  // background, a root surface as its content), not shown yet. The appearance
  // override is already applied to the desktop settings when this runs.
  virtual MainWindow& makeWindow(UISize content) = 0;
  // The shell page's host, with every slot validator of the shell state
  // bound. Throws when its packaged page cannot be read.
  virtual std::unique_ptr<ShellHost> makeShellHost(
      std::optional<std::filesystem::path> resourceOverride) = 0;
  // Puts the host's web view into the root, pinned to its four edges.
  virtual void pinShell(ShellHost& shell) = 0;
  // The failure label and its fallback button, above the shell, centred;
  // hidden until shown.
  virtual FailureNoticeView& failureNotice() = 0;
  // The band along the top of the root that drags the window.
  virtual void installDragRegion() = 0;
  // The note-image drop over the root, for a shell whose web view takes
  // drops; `currentEditor` names the editor that may take one now.
  virtual void installNoteImageDrop(ShellHost& shell,
                                    std::function<NoteImageDropEditor*()> currentEditor) = 0;
  // The inactive cover in the root, not presented.
  virtual std::unique_ptr<InactiveCover> makeInactiveCover() = 0;
  // The launch cover over the root.
  virtual std::unique_ptr<LaunchCover> makeLaunchCover() = 0;
  // The overview monitor over the desktop's overview state, not started.
  virtual std::unique_ptr<MissionControlMonitor> makeMissionControlMonitor(
      std::function<bool()> isWindowVisible, std::function<void(bool)> onPresentation) = 0;
};

}  // namespace norvale
