#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/async/Task.h"

namespace norvale {

// What the summary-ready notifications ask of the session that made them:
// whether they are still wanted, the stored preference, the service and a
// clock. Main thread only.
class SummaryNotificationHost {
 public:
  virtual ~SummaryNotificationHost() = default;

  // The session the notifications were made for is still current.
  virtual bool current() const = 0;
  // The machine is in a state where notifications are wanted.
  virtual bool available() const = 0;
  // The stored preference is on.
  virtual bool enabled() const = 0;
  // Stores the preference; true when it reads back as written.
  virtual bool save(bool enabled) = 0;
  // GET of a service path, the reply object.
  virtual Task<nlohmann::json> read(std::string path) = 0;
  // Monotonic nanoseconds; all ones means unusable.
  virtual std::uint64_t now() const = 0;
};

}  // namespace norvale
