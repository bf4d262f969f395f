#pragma once

#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace norvale {

// A private connection to the bus on which systemd-logind
// ("org.freedesktop.login1") answers: the system bus in the application, any
// bus address in tests. Private, so that a bus that goes away never ends the
// process. Every call is synchronous with a timeout of kCallTimeoutMs and
// never starts a service. Replies are trusted only as far as their declared
// D-Bus type. Main thread only.
class LogindConnection {
 public:
  static constexpr int kCallTimeoutMs = 1000;
  static constexpr const char* kName = "org.freedesktop.login1";
  static constexpr const char* kManagerPath = "/org/freedesktop/login1";
  static constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
  static constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

  // The system bus; nullptr when it cannot be reached.
  static std::unique_ptr<LogindConnection> systemBus();
  // The bus at `address` (a D-Bus address such as "unix:path=/run/bus");
  // nullptr when it cannot be reached.
  static std::unique_ptr<LogindConnection> open(const std::string& address);
  ~LogindConnection();
  LogindConnection(const LogindConnection&) = delete;
  LogindConnection& operator=(const LogindConnection&) = delete;

  // For the .cpp files that speak GIO; owned by this object.
  GDBusConnection* bus() const;

  // Whether logind's name has an owner now.
  bool logindPresent();

  // Manager.Inhibit(what, who, why, mode): the inhibitor's file descriptor,
  // which the caller owns and closes to end it; -1 when logind refuses, does
  // not answer in time or is absent, or the reply carries no descriptor.
  int inhibit(const std::string& what, const std::string& who, const std::string& why,
              const std::string& mode);

 private:
  struct Bus;
  explicit LogindConnection(std::unique_ptr<Bus> bus);
  std::unique_ptr<Bus> bus_;
};

}  // namespace norvale
