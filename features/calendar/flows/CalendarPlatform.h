#pragma once

#include <filesystem>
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
// desktop's menu bar with the brand images for it. Each maker may answer
// none (that part of the desktop is missing); each is asked at most once
// per run. Held shared by the calendar's owner; main thread only.
class CalendarPlatform {
 public:
  virtual ~CalendarPlatform() = default;

  virtual std::unique_ptr<ReminderPanelView> makeReminderPanel() = 0;
  virtual std::unique_ptr<SessionAvailability> makeAvailability() = 0;
  virtual std::unique_ptr<DesktopNotifications> makeNotifications() = 0;
  // Asked only when there is a media queue.
  virtual std::unique_ptr<MediaPlayers> makeMediaPlayers() = 0;
  virtual std::unique_ptr<StatusItemBar> makeStatusItemBar() = 0;
  // The packaged brand images' folder; empty: none.
  virtual std::filesystem::path brandFolder() const = 0;
  // The serial queue the players are asked on (blocking calls go there);
  // none: no players are made.
  virtual std::shared_ptr<Executor> mediaQueue() const = 0;
};

}  // namespace norvale
