#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace norvale {

class DesktopNotifications;
class Executor;
class MediaPlayers;
class ReminderPanelView;
class SessionAvailability;
class StatusItemBar;

// The calendar's platform side, from the composition root: the floating
// reminder panel, the desktop session's availability, the notification
// service, the music players with the queue they are asked on and the
// desktop's menu bar with the brand images for it. Each
// maker may answer none (that part of the desktop is missing); each is
// asked at most once per run. A plain value; main thread only.
struct CalendarPlatform {
  std::function<std::unique_ptr<ReminderPanelView>()> makeReminderPanel;
  std::function<std::unique_ptr<SessionAvailability>()> makeAvailability;
  std::function<std::unique_ptr<DesktopNotifications>()> makeNotifications;
  std::function<std::unique_ptr<MediaPlayers>()> makeMediaPlayers;
  std::function<std::unique_ptr<StatusItemBar>()> makeStatusItemBar;
  // The packaged brand images' folder; empty: none.
  std::filesystem::path brandFolder;
  // The serial queue the players are asked on; blocking calls go there.
  std::shared_ptr<Executor> mediaQueue;
};

}  // namespace norvale
