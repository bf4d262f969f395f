#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

#include "base/async/Clock.h"
#include "base/async/Task.h"
#include "features/meetings/activity/MeetingActivityProcessSample.h"

namespace norvale {

class AudioProcessActivityAccess;
class CancellationState;

// Makes one reading of which meeting applications use audio, under a strict
// budget: it ends within 1 s of its start, accounts at most 1 MiB of values
// (64 KiB per value), at most 256 ids per list and 512 UTF-16 units per
// identifier, or fails. This application's own clients are skipped; an
// unrecognised application only says whether some other process records.
//
// Blocks on the access; run it off the main thread, one reading at a time.
class MeetingActivityMetadataWorker {
 public:
  // The reading broke the budget or read an implausible value.
  class Unavailable : public std::runtime_error {
   public:
    Unavailable() : std::runtime_error("meeting activity reading unavailable") {}
  };

  static constexpr Nanoseconds deadline{1'000'000'000};
  static constexpr std::size_t maxTotalBytes = 1'048'576;
  static constexpr std::size_t maxItemBytes = 65'536;
  static constexpr std::size_t maxListIDs = 256;
  static constexpr std::size_t maxBundleUnits = 512;

  MeetingActivityMetadataWorker(std::shared_ptr<AudioProcessActivityAccess> access,
                                const Clock& clock);

  // A reader for the observer: each call runs one read() on a worker thread
  // of its own, so readings through one reader never overlap; cancelling
  // the awaiting task cancels the reading. Dropping the reader, with every
  // reading it started, never waits: its thread ends on a thread of its
  // own once the reading under way returns.
  using Reader = std::function<Task<MeetingActivityRead>()>;
  static Reader makeMetadataReader(std::shared_ptr<AudioProcessActivityAccess> access,
                                   const Clock& clock);

  // Throws Unavailable, AudioCaptureFailure(deviceUnavailable) from the
  // access, or CancellationError when `cancellation` is cancelled.
  MeetingActivityRead read(const CancellationState* cancellation = nullptr);

 private:
  std::shared_ptr<AudioProcessActivityAccess> access_;
  const Clock& clock_;
};

}  // namespace norvale
