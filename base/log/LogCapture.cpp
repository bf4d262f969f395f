/*
 * Installs a sink that copies each record into a locked list, and puts the saved sink back on
 * destruction. Captures must therefore end in the reverse order of their creation, as nested
 * scopes do.
 */
#include "base/log/LogCapture.h"

#include <memory>
#include <mutex>

namespace norvale::log {

struct LogCaptureForTesting::Shared {
  std::mutex mutex;
  std::vector<Line> lines;
};

LogCaptureForTesting::LogCaptureForTesting() : shared_(std::make_shared<Shared>()) {
  // The sink owns a share of the list, so it stays valid wherever the sink is kept.
  previous_ = setSink([shared = shared_](const Record& record) {
    std::lock_guard lock(shared->mutex);
    shared->lines.push_back(
        Line{record.level, std::string(record.domain), std::string(record.message)});
  });
}

LogCaptureForTesting::~LogCaptureForTesting() {
  setSink(std::move(previous_));
}

std::vector<LogCaptureForTesting::Line> LogCaptureForTesting::lines() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->lines;
}

std::vector<LogCaptureForTesting::Line> LogCaptureForTesting::matching(
    std::string_view text) const {
  std::vector<Line> found;
  // lines() returns a copy, so moving out of it leaves the capture intact.
  for (Line& line : lines())
    if (line.message.find(text) != std::string::npos) found.push_back(std::move(line));
  return found;
}

}  // namespace norvale::log
