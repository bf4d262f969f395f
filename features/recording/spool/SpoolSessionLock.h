#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>

namespace norvale {

// A hold on one session folder of the spool against other processes, so
// that two instances of the program sharing a data folder (two login
// sessions of one user) never remove each other's files in flight. It is
// an exclusive flock(2) on the folder, taken without waiting; within this
// process the hold is shared, so the recording's own handle, its listing
// and its recovery never exclude each other. Released when the last holder
// of this process goes. Any thread.
class SpoolSessionLock {
 public:
  // Holds the folder open as `directoryFD`; nothing when another process
  // holds it. Throws AudioCaptureFailure(spoolFailure) when the folder
  // cannot be examined.
  static std::optional<SpoolSessionLock> acquire(int directoryFD);

  SpoolSessionLock(SpoolSessionLock&&) noexcept;
  SpoolSessionLock& operator=(SpoolSessionLock&&) noexcept;
  ~SpoolSessionLock();

  struct Held;

 private:
  explicit SpoolSessionLock(std::shared_ptr<Held> held);
  std::shared_ptr<Held> held_;
};

}  // namespace norvale
