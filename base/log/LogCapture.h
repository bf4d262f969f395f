#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/log/Log.h"

namespace norvale::log {

// Test support: collects every record while it lives, then puts the previous
// sink back.
class LogCaptureForTesting {
 public:
  struct Line {
    Level level;
    std::string domain;
    std::string message;
  };

  LogCaptureForTesting();
  ~LogCaptureForTesting();
  LogCaptureForTesting(const LogCaptureForTesting&) = delete;
  LogCaptureForTesting& operator=(const LogCaptureForTesting&) = delete;

  std::vector<Line> lines() const;
  // Lines whose message contains `text`.
  std::vector<Line> matching(std::string_view text) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  Sink previous_;
};

}  // namespace norvale::log
