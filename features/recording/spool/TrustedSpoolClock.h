#pragma once

namespace norvale {

// The clock every retention deadline is read on: seconds on the machine's
// continuous monotonic clock (it keeps counting through sleep), from the
// same process-wide origin as the capture lease. Never decreases; any thread.
class TrustedSpoolClock {
 public:
  TrustedSpoolClock() = delete;

  static double now();
};

}  // namespace norvale
