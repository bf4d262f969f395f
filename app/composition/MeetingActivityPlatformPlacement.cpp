/*
 * Fills a MeetingActivityPlatform with factories, so that building it opens no panel and no sound
 * server connection. The panel factories hold plain pointers to the window kit and brand images
 * and use them only when called. The reader factory wraps an access object that forwards each
 * query to a PulseProcessActivityReader, created by the first processObjects() that manages to
 * connect. The other queries rely on that call having succeeded before them.
 */
#include "app/composition/MeetingActivityPlatformPlacement.h"

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "app/composition/GtkMainWindowKit.h"
#include "base/async/Clock.h"
#include "features/launch/bundle/AppResources.h"
#include "features/meetings/activity/MeetingActivityMetadataWorker.h"
#include "features/meetings/flows/MeetingActivityPlatform.h"
#include "platform/gtk/GtkMeetingInvitationPanelView.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/gtk/GtkPopupPanel.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseProcessActivityReader.h"
#include "platform/ui/appearance/NorvaleAppearance.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

namespace {

// Connects to the sound server at the first snapshot, on the reading's
// worker thread, so the main loop never waits for a connection; a failed
// connection fails that reading and the next one tries again. Connecting
// and reading share the reading's time.
class DeferredPulseActivityAccess final : public AudioProcessActivityAccess {
 public:
  // The time spent waiting for the lock is not counted, as the clock starts after it. With a limit
  // of 2 s and a connection taking 300 ms, the listing gets the remaining 1.7 s; later calls pass
  // on nearly the whole limit.
  std::vector<std::uint32_t> processObjects(std::chrono::nanoseconds limit) override {
    std::lock_guard lock(mutex_);
    const auto began = std::chrono::steady_clock::now();
    if (!reader_)
      reader_ = std::make_unique<PulseProcessActivityReader>(
          PulseConnection::connect("norvale-meeting-activity",
                                   std::chrono::duration_cast<std::chrono::milliseconds>(limit)));
    return reader_->processObjects(limit - (std::chrono::steady_clock::now() - began));
  }
  std::string bundleIdentifier(std::uint32_t process) override {
    return reader()->bundleIdentifier(process);
  }
  std::uint32_t isRunningInput(std::uint32_t process) override {
    return reader()->isRunningInput(process);
  }
  std::uint32_t isRunningOutput(std::uint32_t process) override {
    return reader()->isRunningOutput(process);
  }
  std::int64_t processID(std::uint32_t process) override { return reader()->processID(process); }
  std::vector<std::uint32_t> inputDevices(std::uint32_t process) override {
    return reader()->inputDevices(process);
  }
  std::vector<std::uint32_t> outputDevices(std::uint32_t process) override {
    return reader()->outputDevices(process);
  }

 private:
  // The lock covers only fetching the pointer, not the query made through it. The pointer stays
  // good for this object's lifetime because reader_ is never replaced once set.
  PulseProcessActivityReader* reader() {
    std::lock_guard lock(mutex_);
    return reader_.get();  // set by processObjects(), which every reading asks first
  }

  std::mutex mutex_;
  std::unique_ptr<PulseProcessActivityReader> reader_;
};

}  // namespace

std::shared_ptr<MeetingActivityPlatform> makeMeetingActivityPlatform(
    GtkBrandImages& brand, GtkMainWindowKit& kit, const std::filesystem::path& resources) {
  auto platform = std::make_shared<MeetingActivityPlatform>();
  GtkMainWindowKit* windows = &kit;
  // The main window is looked up at each call, not when the platform is built. Without one, or
  // with a page that is not a WebKitGTK view, the caller gets an empty MetadataSheetPanel.
  platform->makeMetadataPanel = [windows](UIWindow&, WebView& page) -> MetadataSheetPanel {
    GtkShellWindow* window = windows->window();
    auto* webkit = dynamic_cast<WebKitGtkWebView*>(&page);
    if (window == nullptr || webkit == nullptr) return {};
    auto panel = std::make_unique<GtkPopupPanel>(*window, webkit->widget());
    // Must come before the return, which moves `panel` away and leaves it null.
    auto surface = std::make_shared<GtkPaneSurface>(panel->layer());
    return MetadataSheetPanel{std::move(panel), std::move(surface)};
  };
  platform->metadataRoot = resources / AppResources::kMetadataFolder;
  GtkBrandImages* images = &brand;
  platform->makeInvitationPanel = [images]() -> std::unique_ptr<MeetingInvitationPanelView> {
    return std::make_unique<GtkMeetingInvitationPanelView>(
        *images, GtkMeetingInvitationPanelView::Palette{NorvaleAppearance::text,
                                                        NorvaleAppearance::secondary});
  };
  // Each reader gets its own access object, so readers share neither connection nor lock.
  platform->makeReader = [] {
    return MeetingActivityMetadataWorker::makeMetadataReader(
        std::make_shared<DeferredPulseActivityAccess>(), SystemClock::shared());
  };
  return platform;
}

}  // namespace norvale
