#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/MainWindowKit.h"
#include "features/shell/host/MissionControlMonitor.h"
#include "platform/ui/FakeFailureNoticeView.h"
#include "platform/ui/FakeInactiveCoverView.h"
#include "platform/ui/FakeLaunchCoverView.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/ui/FakeWindow.h"
#include "platform/web/FakeWebViewFactory.h"

namespace norvale {

class DesktopSettings;
class Executor;

// The main window's parts for tests: a FakeWindow, a shell host over fake
// web views (with the slot validators the composition root binds), fake
// covers and failure notice, and an overview monitor whose samples a test
// sets. Records what was asked, in order, in `calls`.
class FakeMainWindowKit final : public MainWindowKit {
 public:
  FakeMainWindowKit(Executor& executor, DesktopSettings& desktop);
  ~FakeMainWindowKit() override;

  MainWindow& makeWindow(UISize content) override;
  std::unique_ptr<ShellHost> makeShellHost(
      std::optional<std::filesystem::path> resourceOverride) override;
  void pinShell(ShellHost& shell) override;
  FailureNoticeView& failureNotice() override { return failureNotice_; }
  void installDragRegion() override { calls.push_back("dragRegion"); }
  void installNoteImageDrop(ShellHost& shell,
                            std::function<NoteImageDropEditor*()> currentEditor) override;
  std::unique_ptr<InactiveCover> makeInactiveCover() override;
  std::unique_ptr<LaunchCover> makeLaunchCover() override;
  std::unique_ptr<MissionControlMonitor> makeMissionControlMonitor(
      std::function<bool()> isWindowVisible, std::function<void(bool)> onPresentation) override;

  FakeWindow& window() { return window_; }
  FakeFailureNoticeView& failureNoticeView() { return failureNotice_; }
  FakeWebViewFactory& webViews() { return webViews_; }
  // The shell's web view, once made.
  FakeWebView* shellView() const { return shellView_; }
  FakeLaunchCoverView* launchCoverView() const { return launchCoverView_; }
  FakeInactiveCoverView* inactiveCoverView() const { return inactiveCoverView_; }
  std::function<NoteImageDropEditor*()> currentEditor;

  // Makes the next shell host throw, as a missing page does.
  bool failShellHost = false;
  // Where the shell page is read from.
  std::filesystem::path shellRoot;
  // The overview's answer to the monitor's next polls; none: no sample.
  std::optional<MissionControlMonitor::Snapshot> overview;
  // Runs one poll of the overview monitor, as its timer does.
  void pollOverview();

  std::optional<UISize> windowSize;
  std::vector<std::string> calls;

 private:
  Executor& executor_;
  DesktopSettings& desktop_;
  FakeWindow window_;
  FakeFailureNoticeView failureNotice_;
  FakeWebViewFactory webViews_;
  std::shared_ptr<FakePaneSurface> surface_ = std::make_shared<FakePaneSurface>();
  FakeWebView* shellView_ = nullptr;
  FakeLaunchCoverView* launchCoverView_ = nullptr;
  FakeInactiveCoverView* inactiveCoverView_ = nullptr;
  std::function<void()> overviewTick_;
};

}  // namespace norvale
