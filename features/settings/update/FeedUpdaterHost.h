#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "features/settings/update/UpdateCheckReport.h"

namespace norvale {

class HTTPTransport;

// What the feed updater asks of the application around it: a transport for
// one check, the build installed now, the user's word on relaunching and
// the relaunch itself, and where a check's report goes. Main thread only;
// called from inside a check, and must not destroy the updater.
class FeedUpdaterHost {
 public:
  virtual ~FeedUpdaterHost() = default;

  // Throws TransportError when none can be made.
  virtual std::unique_ptr<HTTPTransport> makeTransport() = 0;
  // The build number the installation holds now; none when unknown.
  virtual std::optional<std::uint64_t> installedVersion() = 0;
  // Whether the user wants to relaunch into the installed build now.
  virtual bool askToRelaunch() = 0;
  // Also called later, when the delegate postponed the relaunch: the host
  // must then still be safe to call (the updater keeps it alive for that).
  virtual void relaunch() = 0;
  virtual void report(const UpdateCheckReport& report) = 0;
};

}  // namespace norvale
