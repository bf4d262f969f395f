#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "features/recording/ingress/AudioInputStageRecord.h"

namespace norvale {

// Counts the microphone audio of one capture run at each stage from the device
// callback to the RAM buffer (when the diagnostics are on), and always records
// when the first microphone samples reached the RAM buffer: the capture
// driver's readiness wait looks for that time.
//
// Shared by the microphone's device thread, the ingress's conversion queue and
// the main thread; one mutex guards everything and no other lock is taken
// under it. add() and the flag setters are real-time safe apart from that
// short lock (no allocation, no call out); enqueued() reads the clock.
class AudioInputStages {
 public:
  enum class Counter { tapCallbacks, copiedFrames, converterInputFrames, convertedSamples };
  using NowNS = std::function<std::uint64_t()>;

  AudioInputStages(bool enabled, NowNS nowNS);

  AudioInputStages(const AudioInputStages&) = delete;
  AudioInputStages& operator=(const AudioInputStages&) = delete;

  // Adds n (negative counts as 0), saturating at 1,000,000,000.
  void add(Counter counter, std::int64_t n);
  // One microphone frame of n samples accepted by the RAM buffer.
  void enqueued(std::int64_t samples);
  void markRoutingSetterUsed();
  void markHardwareInputValid();
  void markEngineRunning();

  // The receipt-clock time of the first enqueued microphone samples.
  std::optional<std::uint64_t> receivedAt() const;
  // The record, once, when enabled; nothing afterwards or when disabled.
  std::optional<AudioInputStageRecord> finish();

  bool enabled() const { return enabled_; }

  // One JSON line on standard error (or `fd`) when it is a regular file.
  static void write(const AudioInputStageRecord& record);
  static void write(const AudioInputStageRecord& record, int fd);

 private:
  void setFlag(std::optional<bool> AudioInputStageRecord::*flag);

  mutable std::mutex lock_;
  const bool enabled_;
  AudioInputStageRecord record_;
  std::optional<std::uint64_t> receivedAt_;
  bool finished_ = false;
  const NowNS nowNS_;
};

}  // namespace norvale
