#pragma once

#include <memory>
#include <string>

#include "platform/session/WorkspaceNotifications.h"

namespace norvale {

class LogindConnection;
struct LogindWorkspaceWatch;

// The desktop session's sleep, wake and resignation events as systemd-logind
// tells them:
// - Manager.PrepareForSleep(true) → willSleep, PrepareForSleep(false) →
//   didWake;
// - this process's session turning inactive (its "Active" property becoming
//   false: another session was switched to) → sessionDidResignActive. A
//   locked screen (the session's "LockedHint", its Lock signal) is not a
//   resignation: the session stays active and a recording goes on.
// While it watches sleep it holds a logind "delay" inhibitor on sleep, so
// that the machine waits for the will-sleep handlers before it suspends; the
// hold is let go once they have run and taken again after the wake.
//
// This process's session is found once, at creation: the given session id,
// else logind's session of this process id, else logind's "auto" session.
// When logind is absent (no bus, no owner of its name) or no session is
// found, the centre still accepts registrations and delivers nothing of
// what it cannot watch (watchesSleep()/watchesSession() say which, and a
// warning is logged once). Signals are trusted only as far as their D-Bus
// type and their sender's bus name.
//
// Main thread only: signals are delivered on the thread-default main context
// of the thread that created the centre, and handlers run there, in
// registration order, one notification at a time; a handler may add or
// remove registrations, and a handler removed by an earlier one is skipped.
// A handler that throws is logged and the delivery goes on.
class LogindWorkspaceNotifications final : public WorkspaceNotifications {
 public:
  // On the system bus, for the session named by XDG_SESSION_ID (when set)
  // or else found by this process. `who` names the application in logind's
  // list of inhibitors. Never nullptr.
  static std::unique_ptr<LogindWorkspaceNotifications> createForSystemBus(const std::string& who);
  // logind's object of the named session, else of this process's, else of
  // its "auto" session; empty when none answers.
  static std::string findSessionPath(LogindConnection& connection, const std::string& sessionID);
  // On the bus at `busAddress`; `sessionID` names logind's session, empty to
  // find it by this process. Never nullptr.
  static std::unique_ptr<LogindWorkspaceNotifications> create(const std::string& busAddress,
                                                              const std::string& sessionID,
                                                              const std::string& who);
  ~LogindWorkspaceNotifications() override;
  LogindWorkspaceNotifications(const LogindWorkspaceNotifications&) = delete;
  LogindWorkspaceNotifications& operator=(const LogindWorkspaceNotifications&) = delete;

  Token addObserver(WorkspaceNotification name, std::function<void()> handler) override;
  void removeObserver(Token token) override;

  bool watchesSleep() const;
  bool watchesSession() const;
  // The session object watched ("/org/freedesktop/login1/session/_32"), empty
  // when none.
  const std::string& sessionPath() const;
  // Whether the sleep delay is held right now.
  bool holdsSleepDelay() const;

 private:
  LogindWorkspaceNotifications(std::unique_ptr<LogindConnection> connection,
                               const std::string& sessionID, const std::string& who);
  std::shared_ptr<LogindWorkspaceWatch> watch_;
};

}  // namespace norvale
