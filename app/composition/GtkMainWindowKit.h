#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/MainWindowKit.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace norvale {

class DesktopSettings;
class Executor;
class GtkAppMenu;
class GtkApplicationHost;
class GtkShellWindow;
class WebViewFactory;

// The main window's parts on GTK: a GtkShellWindow titled "Zunka" whose root
// is painted with the page colour, the shell page's WebKit view stacked over
// the note editor's place in it (the shell host with every slot check of
// the shell state bound), the failure notice, the title band with the window
// buttons and the application menu's button, the note-image drop, both
// covers with the brand images, and the overview monitor on GNOME Shell's
// overview state.
//
// Owns the window and every view it makes in it; destroying the kit
// destroys the window (the shell host, handed out, must go first). Needs
// GTK; main thread only. The services it is given must outlive it.
class GtkMainWindowKit final : public MainWindowKit {
 public:
  struct Services {
    Executor& main;
    DesktopSettings& desktop;
    GtkApplicationHost& application;
    GtkAppMenu& menu;
    WebViewFactory& webViews;
    // The packaged resources root (with "Shell/" and "Brand/").
    std::filesystem::path resources;
  };

  explicit GtkMainWindowKit(Services services);
  ~GtkMainWindowKit() override;
  GtkMainWindowKit(const GtkMainWindowKit&) = delete;
  GtkMainWindowKit& operator=(const GtkMainWindowKit&) = delete;

  MainWindow& makeWindow(UISize content) override;
  std::unique_ptr<ShellHost> makeShellHost(
      std::optional<std::filesystem::path> resourceOverride) override;
  void pinShell(ShellHost& shell) override;
  FailureNoticeView& failureNotice() override;
  void installDragRegion() override;
  void installNoteImageDrop(ShellHost& shell,
                            std::function<NoteImageDropEditor*()> currentEditor) override;
  std::unique_ptr<InactiveCover> makeInactiveCover() override;
  std::unique_ptr<LaunchCover> makeLaunchCover() override;
  std::unique_ptr<MissionControlMonitor> makeMissionControlMonitor(
      std::function<bool()> isWindowVisible, std::function<void(bool)> onPresentation) override;

  // Puts the note editor's root view where the window keeps the editor,
  // under the shell page: at once when the window is made, else once it is.
  // The view removes itself from there when it goes.
  void placeEditor(GtkWidget* editor);

  // The main window, once made; null before.
  GtkShellWindow* window() const;
  GtkWindow* gtkWindow() const;
  // The shell page's web view widget, once made; null before.
  GtkWidget* shellWidget() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
