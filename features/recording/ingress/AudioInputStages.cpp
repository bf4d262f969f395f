/*
 * Keeps the counters and flags of one capture run behind a single mutex and hands them out as one
 * record. finish() closes the run: later additions, flags and receipts are dropped, so the record
 * it returned is the final state. The first receipt time is kept even with counting disabled,
 * which is why enqueued() tests enabled_ later than add() does.
 */
#include "features/recording/ingress/AudioInputStages.h"

#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "features/recording/ingress/AudioDiagnosticOutput.h"

namespace norvale {
namespace {

// Needs `field` in 0...counterLimit: the subtraction is then the room left and the addition cannot
// overflow. At 999,999,990 an n of 50 adds only 10.
void saturatingAdd(std::int64_t& field, std::int64_t n) {
  if (n < 0) n = 0;
  field += std::min(n, AudioInputStageRecord::counterLimit - field);
}

}  // namespace

AudioInputStages::AudioInputStages(bool enabled, NowNS nowNS)
    : enabled_(enabled), nowNS_(std::move(nowNS)) {}

void AudioInputStages::add(Counter counter, std::int64_t n) {
  // Fixed at construction: with the diagnostics off, the counters cost no lock.
  if (!enabled_) return;
  std::lock_guard guard(lock_);
  if (finished_) return;
  switch (counter) {
    case Counter::tapCallbacks:
      saturatingAdd(record_.tapCallbacks, n);
      break;
    case Counter::copiedFrames:
      saturatingAdd(record_.copiedFrames, n);
      break;
    case Counter::converterInputFrames:
      saturatingAdd(record_.converterInputFrames, n);
      break;
    case Counter::convertedSamples:
      saturatingAdd(record_.convertedSamples, n);
      break;
  }
}

void AudioInputStages::enqueued(std::int64_t samples) {
  std::lock_guard guard(lock_);
  if (samples <= 0 || finished_) return;
  // Comes before the enabled_ test, so the time is taken with the diagnostics off too. The clock
  // runs under lock_ and must not call back into this object.
  if (!receivedAt_) receivedAt_ = nowNS_();
  if (!enabled_) return;
  saturatingAdd(record_.enqueuedFrames, 1);
  saturatingAdd(record_.enqueuedSamples, samples);
}

void AudioInputStages::setFlag(std::optional<bool> AudioInputStageRecord::*flag) {
  std::lock_guard guard(lock_);
  if (enabled_ && !finished_) record_.*flag = true;
}

void AudioInputStages::markRoutingSetterUsed() {
  setFlag(&AudioInputStageRecord::routingSetterUsed);
}
void AudioInputStages::markHardwareInputValid() {
  setFlag(&AudioInputStageRecord::hardwareInputValid);
}
void AudioInputStages::markEngineRunning() {
  setFlag(&AudioInputStageRecord::engineRunning);
}

std::optional<std::uint64_t> AudioInputStages::receivedAt() const {
  std::lock_guard guard(lock_);
  return receivedAt_;
}

std::optional<AudioInputStageRecord> AudioInputStages::finish() {
  std::lock_guard guard(lock_);
  if (finished_) return std::nullopt;
  // Set even when disabled, so that a later enqueued() cannot set the receipt time.
  finished_ = true;
  if (!enabled_) return std::nullopt;
  return record_;
}

void AudioInputStages::write(const AudioInputStageRecord& record) {
  write(record, STDERR_FILENO);
}

void AudioInputStages::write(const AudioInputStageRecord& record, int fd) {
  try {
    audio::writeDiagnosticLine(fd, nlohmann::json(record));
  } catch (...) {
    // Nothing is written when the record cannot be encoded.
  }
}

}  // namespace norvale
