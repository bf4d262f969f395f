#include "app/composition/CalendarPlatformPlacement.h"

#include <gio/gio.h>

#include <cstdlib>
#include <exception>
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

std::shared_ptr<CalendarPlatform> makeCalendarPlatform(GtkMainWindowKit& windowKit) {
  auto platform = std::make_shared<CalendarPlatform>();
  GtkMainWindowKit* kit = &windowKit;
  platform->makeReminderPanel = [kit] {
    return std::make_unique<GtkReminderPanelView>([kit] { return kit->gtkWindow(); });
  };
  platform->makeAvailability = []() -> std::unique_ptr<SessionAvailability> {
    std::unique_ptr<LogindConnection> logind = LogindConnection::systemBus();
    std::string session;
    if (logind && logind->logindPresent()) {
      const char* id = std::getenv("XDG_SESSION_ID");
      session = LogindWorkspaceNotifications::findSessionPath(*logind, id ? id : "");
    } else {
      log::warning(log::Domain::app,
                   "logind is not reachable: reminders and the calendar menu text stay off");
    }
    GObjectPtr<GDBusConnection> bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    return std::make_unique<DesktopSessionAvailability>(std::move(logind), session, bus.get());
  };
  platform->makeNotifications = [] { return std::make_unique<GIODesktopNotifications>(); };
  platform->makeMediaPlayers = []() -> std::unique_ptr<MediaPlayers> {
    try {
      return std::make_unique<GIOMprisPlayers>();
    } catch (const std::exception& error) {
      log::warning(log::Domain::app, std::string("no music players to pause: ") + error.what());
      return nullptr;
    }
  };
  platform->mediaQueue = std::make_shared<SerialQueue>("jp.quorel.media-pause");
  platform->makeStatusItemBar = []() -> std::unique_ptr<StatusItemBar> {
    return StatusNotifierBar::sessionBus();
  };
  if (std::optional<std::filesystem::path> root = AppResources::root())
    platform->brandFolder = *root / AppResources::kBrandFolder;
  return platform;
}

}  // namespace norvale
