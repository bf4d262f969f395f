#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace norvale {

// What meeting detection reads of the applications using audio: which
// processes have audio clients, who they are, whether they record or play
// and on which devices. Process objects are opaque, non-zero numbers of the
// reader (on Linux one per sound-server client, index + 1); devices likewise
// (source or sink index + 1). The bundle identifier is the
// meeting-application identifier of the process's binary where one is
// known, else the binary's own name, and "jp.quorel.foundation" for this
// process.
//
// processObjects() takes a fresh snapshot, within `limit` (the time its
// reading has left) or not at all; the per-object reads answer from it.
// Failures throw AudioCaptureFailure(deviceUnavailable); values are
// untrusted and bounded by the caller. Blocks; one thread at a time.
class AudioProcessActivityAccess {
 public:
  virtual ~AudioProcessActivityAccess() = default;

  virtual std::vector<std::uint32_t> processObjects(std::chrono::nanoseconds limit) = 0;
  virtual std::string bundleIdentifier(std::uint32_t process) = 0;
  // 1 while some stream of the process runs (is not corked), 0 when not;
  // anything else is malformed.
  virtual std::uint32_t isRunningInput(std::uint32_t process) = 0;
  virtual std::uint32_t isRunningOutput(std::uint32_t process) = 0;
  // The operating system's process id; below 1 when unknown.
  virtual std::int64_t processID(std::uint32_t process) = 0;
  virtual std::vector<std::uint32_t> inputDevices(std::uint32_t process) = 0;
  virtual std::vector<std::uint32_t> outputDevices(std::uint32_t process) = 0;
};

}  // namespace norvale
