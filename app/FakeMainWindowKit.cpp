#include "app/FakeMainWindowKit.h"

#include <stdexcept>

#include "app/composition/BoundShellSlotWires.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/window/InactiveCover.h"
#include "features/shell/window/LaunchCover.h"

namespace norvale {

FakeMainWindowKit::FakeMainWindowKit(Executor& executor, DesktopSettings& desktop)
    : shellRoot(NORVALE_SHELL_RESOURCES_DIR), executor_(executor), desktop_(desktop) {
  window_.setPresence({});  // made hidden; present() shows it
}

FakeMainWindowKit::~FakeMainWindowKit() = default;

MainWindow& FakeMainWindowKit::makeWindow(UISize content) {
  calls.push_back("window");
  windowSize = content;
  window_.resize(content);
  surface_->setWindowForTesting(window_.identity());
  return window_;
}

std::unique_ptr<ShellHost> FakeMainWindowKit::makeShellHost(
    std::optional<std::filesystem::path> resourceOverride) {
  calls.push_back("shellHost");
  if (failShellHost) throw std::runtime_error("the shell page is missing");
  ShellHostEnvironment environment;
  environment.webViews = &webViews_;
  environment.executor = &executor_;
  environment.packagedRoot = shellRoot;
  environment.surfaceFor = [surface = surface_](WebView&) { return surface; };
  environment.validatorClock = &executor_.clock();
  environment.placement = [this]() -> std::optional<ShellViewPlacement> {
    return ShellViewPlacement{{0, 0}, window_.contentSize()};
  };
  environment.wires = boundShellSlotWires();
  auto host = std::make_unique<ShellHost>(std::move(environment), std::move(resourceOverride),
                                          std::nullopt, false);
  shellView_ = webViews_.lastView();
  return host;
}

void FakeMainWindowKit::pinShell(ShellHost&) {
  calls.push_back("pinShell");
  surface_->setVisibleForTesting(true);
}

void FakeMainWindowKit::installNoteImageDrop(ShellHost&,
                                             std::function<NoteImageDropEditor*()> editor) {
  calls.push_back("noteImageDrop");
  currentEditor = std::move(editor);
}

std::unique_ptr<InactiveCover> FakeMainWindowKit::makeInactiveCover() {
  calls.push_back("inactiveCover");
  auto view = std::make_unique<FakeInactiveCoverView>();
  inactiveCoverView_ = view.get();
  return std::make_unique<InactiveCover>(std::move(view), desktop_, false);
}

std::unique_ptr<LaunchCover> FakeMainWindowKit::makeLaunchCover() {
  calls.push_back("launchCover");
  auto view = std::make_unique<FakeLaunchCoverView>(&window_);
  launchCoverView_ = view.get();
  return std::make_unique<LaunchCover>(std::move(view), desktop_);
}

std::unique_ptr<MissionControlMonitor> FakeMainWindowKit::makeMissionControlMonitor(
    std::function<bool()> isWindowVisible, std::function<void(bool)> onPresentation) {
  calls.push_back("missionControlMonitor");
  auto sample = [this]() { return overview; };
  auto schedule = [this](double, std::function<void()> tick) -> MissionControlMonitor::Cancel {
    overviewTick_ = std::move(tick);
    return [this] { overviewTick_ = nullptr; };
  };
  return std::make_unique<MissionControlMonitor>(std::move(isWindowVisible),
                                                 std::move(onPresentation), std::move(sample),
                                                 std::move(schedule));
}

void FakeMainWindowKit::pollOverview() {
  if (overviewTick_) overviewTick_();
}

}  // namespace norvale
