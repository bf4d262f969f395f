#pragma once

#include <memory>
#include <string>

#include "platform/session/SessionAvailability.h"

typedef struct _GDBusConnection GDBusConnection;

namespace norvale {

class LogindConnection;
struct DesktopSessionAvailabilityWatch;

// The session's availability from systemd-logind and the screensaver:
// sleep = Manager.PrepareForSleep; session = the session's "Active" turning
// false or true; lock = its "LockedHint" and its Lock and Unlock signals;
// screen = the screensaver's ActiveChanged (GNOME's when it has an owner,
// else freedesktop's; neither: never asleep). "Active" and "LockedHint" are
// read once at creation. Without logind or a session everything it cannot
// watch stays unknown. Signals count only from the owner of their service's
// name and only with their declared type.
//
// Main thread only: signals arrive on the thread-default main context of
// the thread that created it.
class DesktopSessionAvailability final : public SessionAvailability {
 public:
  // `logind` on its bus (the system bus in the application), `sessionPath`
  // logind's object of this session (empty: none); the screensaver on the
  // session bus `sessionBus` (nullptr: none).
  DesktopSessionAvailability(std::unique_ptr<LogindConnection> logind,
                             const std::string& sessionPath, GDBusConnection* sessionBus);
  ~DesktopSessionAvailability() override;
  DesktopSessionAvailability(const DesktopSessionAvailability&) = delete;
  DesktopSessionAvailability& operator=(const DesktopSessionAvailability&) = delete;

  Reading initial() const override;
  // "org.gnome.ScreenSaver", "org.freedesktop.ScreenSaver" or empty.
  const std::string& screensaver() const;

 private:
  std::shared_ptr<DesktopSessionAvailabilityWatch> watch_;
};

}  // namespace norvale
