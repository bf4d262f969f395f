#pragma once

#include <cstdint>
#include <functional>

namespace norvale {

// The allowance of one automatic microphone choice: 100 ms from construction
// and 1,048,576 bytes of property data, never reset. Keeps a slow or
// misbehaving sound server from stalling the start of a recording.
// Used by one choice at a time on one thread.
class MicrophoneObservationBudget {
 public:
  static constexpr std::uint64_t windowNS = 100'000'000;
  static constexpr std::int64_t maximumBytes = 1'048'576;
  static constexpr std::int64_t maximumValueBytes = 65'536;

  // `now` defaults to the monotonic (uptime) clock in nanoseconds.
  explicit MicrophoneObservationBudget(std::function<std::uint64_t()> now = {});

  // True while now() has not gone back before the start and less than
  // 100 ms have passed since.
  bool windowHolds() const;
  // Throws AudioCaptureFailure(deviceUnavailable) once the window is over.
  void checkWindow() const;
  // Charges `bytes`; throws deviceUnavailable (charging nothing) when the
  // value is over 65,536 bytes, the window is over, or the total would pass
  // 1 MiB.
  void consume(std::int64_t bytes);

  std::int64_t bytes() const { return bytes_; }

 private:
  std::function<std::uint64_t()> now_;
  std::uint64_t start_;
  std::int64_t bytes_ = 0;
};

}  // namespace norvale
