/*
 * Ties a logind inhibitor descriptor to the lifetime of a C++ object. A descriptor of 0 or more
 * goes from the connection into a LogindInhibition, whose destructor closes it and so ends the
 * hold. The factories accept a null connection, which inhibit() treats like a refusal.
 */
#include "platform/glib/LogindIdleSleepInhibitor.h"

#include <unistd.h>

#include "base/log/Log.h"
#include "platform/glib/LogindConnection.h"

namespace norvale {

namespace {

class LogindInhibition final : public IdleSleepInhibition {
 public:
  explicit LogindInhibition(int fd) : fd_(fd) {}
  ~LogindInhibition() override { close(fd_); }
  // A copy would close the same descriptor number twice, and the second close could hit an
  // unrelated file opened in between.
  LogindInhibition(const LogindInhibition&) = delete;
  LogindInhibition& operator=(const LogindInhibition&) = delete;

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<LogindIdleSleepInhibitor> LogindIdleSleepInhibitor::createForSystemBus(
    const std::string& who) {
  return std::unique_ptr<LogindIdleSleepInhibitor>(
      new LogindIdleSleepInhibitor(LogindConnection::systemBus(), who));
}

std::unique_ptr<LogindIdleSleepInhibitor> LogindIdleSleepInhibitor::create(
    const std::string& busAddress, const std::string& who) {
  return std::unique_ptr<LogindIdleSleepInhibitor>(
      new LogindIdleSleepInhibitor(LogindConnection::open(busAddress), who));
}

LogindIdleSleepInhibitor::LogindIdleSleepInhibitor(std::unique_ptr<LogindConnection> connection,
                                                   const std::string& who)
    : connection_(std::move(connection)), who_(who) {}

// Defaulted here, where LogindConnection is a complete type, because unique_ptr needs that to
// delete it.
LogindIdleSleepInhibitor::~LogindIdleSleepInhibitor() = default;

std::unique_ptr<IdleSleepInhibition> LogindIdleSleepInhibitor::inhibit(const std::string& reason) {
  int fd = connection_ ? connection_->inhibit("idle", who_, reason, "block") : -1;
  if (fd < 0) {
    // Once: a desktop that refuses refuses every recording.
    if (!refusalLogged_) {
      // Nothing resets this flag, so a failure after a later success is silent too.
      refusalLogged_ = true;
      log::warning(
          log::Domain::session,
          "logind gave no idle-sleep hold (refused, not reachable or no answer): the machine may "
          "sleep on idle during a recording");
    }
    return nullptr;
  }
  return std::make_unique<LogindInhibition>(fd);
}

}  // namespace norvale
