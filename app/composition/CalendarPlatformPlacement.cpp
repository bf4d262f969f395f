/*
 * Supplies the calendar's desktop services, making a new object at each make call and handing its
 * ownership to the caller. Only the window kit pointer, the media queue and the brand folder last
 * between calls. A missing service does not stop the calendar: without logind the availability is
 * built with an empty session path, and without music players the caller gets null.
 */
#include "app/composition/CalendarPlatformPlacement.h"

#include <gio/gio.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/composition/GtkMainWindowKit.h"
#include "base/async/SerialQueue.h"
#include "base/log/Log.h"
#include "features/calendar/flows/CalendarPlatform.h"
#include "features/launch/bundle/AppResources.h"
#include "platform/glib/DesktopSessionAvailability.h"
#include "platform/glib/GIODesktopNotifications.h"
#include "platform/glib/GIOMprisPlayers.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/LogindConnection.h"
#include "platform/glib/LogindWorkspaceNotifications.h"
#include "platform/glib/StatusNotifierBar.h"
#include "platform/gtk/GtkReminderPanelView.h"

namespace norvale {

namespace {

class GtkCalendarPlatform final : public CalendarPlatform {
 public:
  explicit GtkCalendarPlatform(GtkMainWindowKit& windowKit)
      : kit_(&windowKit), mediaQueue_(std::make_shared<SerialQueue>("jp.quorel.media-pause")) {
    // Without a packaged root, brandFolder_ keeps its default, an empty path, and brandFolder()
    // returns that.
    if (std::optional<std::filesystem::path> root = AppResources::root())
      brandFolder_ = *root / AppResources::kBrandFolder;
  }

  std::unique_ptr<ReminderPanelView> makeReminderPanel() override {
    // Copied to a local so that the lambda holds the kit and not `this`: the panel may then
    // outlive this platform, though not the kit. The window is looked up when the panel asks for
    // it, not now.
    GtkMainWindowKit* kit = kit_;
    return std::make_unique<GtkReminderPanelView>([kit] { return kit->gtkWindow(); });
  }
  std::unique_ptr<SessionAvailability> makeAvailability() override {
    std::unique_ptr<LogindConnection> logind = LogindConnection::systemBus();
    std::string session;
    // Two cases lead to the warning: no connection to the system bus at all, or a bus that has no
    // logind on it.
    if (logind && logind->logindPresent()) {
      const char* id = std::getenv("XDG_SESSION_ID");
      // getenv returns null when the variable is unset, so an empty id is passed in its place. The
      // lookup must come before `logind` is moved away below.
      session = LogindWorkspaceNotifications::findSessionPath(*logind, id ? id : "");
    } else {
      log::warning(log::Domain::app,
                   "logind is not reachable: reminders and the calendar menu text stay off");
    }
    // g_bus_get_sync returns a reference that the caller owns, hence adopt, which releases it on
    // return. With no error argument a failure shows only as a null bus.
    GObjectPtr<GDBusConnection> bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    return std::make_unique<DesktopSessionAvailability>(std::move(logind), session, bus.get());
  }
  std::unique_ptr<DesktopNotifications> makeNotifications() override {
    return std::make_unique<GIODesktopNotifications>();
  }
  std::unique_ptr<MediaPlayers> makeMediaPlayers() override {
    // The constructor reports failure by throwing; here that becomes a logged warning and a null
    // result, so callers must test the pointer before use.
    try {
      return std::make_unique<GIOMprisPlayers>();
    } catch (const std::exception& error) {
      log::warning(log::Domain::app, std::string("no music players to pause: ") + error.what());
      return nullptr;
    }
  }
  std::unique_ptr<StatusItemBar> makeStatusItemBar() override {
    return StatusNotifierBar::sessionBus();
  }
  std::filesystem::path brandFolder() const override { return brandFolder_; }
  std::shared_ptr<Executor> mediaQueue() const override { return mediaQueue_; }

 private:
  GtkMainWindowKit* const kit_;
  // Shared, so whoever took the queue from mediaQueue() can keep it after the platform is gone.
  const std::shared_ptr<Executor> mediaQueue_;
  std::filesystem::path brandFolder_;
};

}  // namespace

std::shared_ptr<CalendarPlatform> makeCalendarPlatform(GtkMainWindowKit& windowKit) {
  return std::make_shared<GtkCalendarPlatform>(windowKit);
}

}  // namespace norvale
