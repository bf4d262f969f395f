/*
 * Collects arrival and clock figures per source between arm() and freeze() and turns them into a
 * summary on request. observe() sorts each buffer into ignored, invalidating or measured, and
 * feeds measured ones to the full record and, after warm-up, to the warm one as well. pair()
 * compares the warm records alone. The invalid mark is never cleared, so one broken call decides
 * the pair result from then on.
 */
#include "features/recording/ingress/AudioProbeWindow.h"

#include "features/recording/ingress/AudioArithmetic.h"

namespace norvale {

namespace {

std::uint64_t distance(std::uint64_t a, std::uint64_t b) {
  return a >= b ? a - b : b - a;
}

AudioProbeEndpointSummary summarise(const AudioProbeWindow::Endpoint& endpoint) {
  return AudioProbeEndpointSummary{endpoint.first, endpoint.last, endpoint.clock.summary()};
}

}  // namespace

AudioProbeWindow::AudioProbeWindow(std::int64_t requestedSeconds,
                                   std::initializer_list<AudioProbeSource> selected)
    : seconds_(requestedSeconds) {
  for (const auto source : selected) selected_[index(source)] = true;
  if (requestedSeconds < 10 || requestedSeconds > 300 || selected.size() == 0) invalid_ = true;
}

// Works once, before freeze(); a second call keeps the first start but invalidates the window. A
// failed first call leaves start_ empty, so the summary reports the window as not armed.
void AudioProbeWindow::arm(std::uint64_t nowNS) {
  if (invalid_ || frozen_ || start_ || nowNS == audio::allOnes) {
    invalid_ = true;
    return;
  }
  const auto end =
      audio::checkedAdd(nowNS, static_cast<std::uint64_t>(seconds_) * audio::nanosecondsPerSecond);
  if (!end || *end == audio::allOnes) {
    invalid_ = true;
    return;
  }
  start_ = nowNS;
  end_ = *end;
}

// The order of checks matters: freeze comes first, so even an unselected source counts as late;
// then validity and selection, which drop a buffer uncounted; then arming.
bool AudioProbeWindow::observe(AudioProbeSource source, std::uint64_t arrivalNS,
                               std::uint64_t ptsNS, std::uint32_t frameLength, double sampleRate,
                               bool timestampFallback) {
  if (frozen_) {
    audio::saturatingIncrement(afterFreeze_);
    return false;
  }
  if (invalid_ || !isSelected(source)) return false;
  if (!start_) {
    audio::saturatingIncrement(beforeArm_);
    return false;
  }
  auto& last = lastObservedArrival_[index(source)];
  if (arrivalNS == audio::allOnes || (last && arrivalNS < *last)) {
    invalid_ = true;
    return false;
  }
  // Stored before the window test, so arrivals outside the window also take part in the ordering
  // check: 40 s then 39 s invalidates a 30 s window. Equal arrivals are accepted.
  last = arrivalNS;
  if (arrivalNS < *start_ || arrivalNS >= *end_) {
    audio::saturatingIncrement(outside_);
    return false;
  }
  const std::uint64_t relative = arrivalNS - *start_;
  auto& record = sources_[index(source)];
  if (!record) record.emplace();
  if (record->full.last && relative < *record->full.last) {
    invalid_ = true;
    return false;
  }
  if (!record->full.first) record->full.first = relative;
  record->full.last = relative;
  record->full.clock.observe(ptsNS, frameLength, sampleRate, timestampFallback);
  // A buffer at exactly 10 s already counts for both records. The warm clock has its own
  // accumulator and sees nothing of the warm-up.
  if (relative >= warmupNS) {
    if (!record->warm.first) record->warm.first = relative;
    record->warm.last = relative;
    record->warm.clock.observe(ptsNS, frameLength, sampleRate, timestampFallback);
  }
  return true;
}

// A bad time still freezes the window but marks it invalid; repeated calls change nothing. An
// arrival equal to nowNS is accepted.
void AudioProbeWindow::freeze(std::uint64_t nowNS) {
  if (frozen_) return;
  bool broken = nowNS == audio::allOnes || (start_ && nowNS < *start_);
  for (const auto& last : lastObservedArrival_) {
    if (last && *last > nowNS) broken = true;
  }
  if (broken) invalid_ = true;
  frozen_ = true;
}

AudioProbeSourceSummary AudioProbeWindow::sourceSummary(AudioProbeSource source) const {
  AudioProbeSourceSummary summary;
  summary.source = source;
  const auto& record = sources_[index(source)];
  const Source empty;
  const Source& measured = record ? *record : empty;
  summary.full = summarise(measured.full);
  summary.postWarmup = summarise(measured.warm);
  return summary;
}

AudioProbeWindowSummary AudioProbeWindow::summary() const {
  AudioProbeWindowSummary summary;
  summary.requestedSeconds = seconds_;
  summary.armed = start_.has_value();
  summary.frozen = frozen_;
  summary.invalidClock = invalid_;
  summary.ignoredBeforeArm = beforeArm_;
  summary.ignoredOutsideWindow = outside_;
  summary.ignoredAfterFreeze = afterFreeze_;
  // Walks the fixed list, not the constructor's argument order, so system precedes microphone and
  // a source named twice appears once.
  for (const auto source : allAudioProbeSources) {
    if (isSelected(source)) summary.sources.push_back(sourceSummary(source));
  }
  summary.pair = pair();
  return summary;
}

// The first matching reason wins. Skews are filled in before the clock checks, so later refusals
// still carry them, while earlier ones leave them absent.
AudioProbePairSummary AudioProbeWindow::pair() const {
  AudioProbePairSummary pair;
  const auto unavailable = [&pair](const char* reason) {
    pair.unavailableReason = reason;
    return pair;
  };
  if (invalid_) return unavailable("INVALID_CLOCK");
  if (!start_) return unavailable("NOT_ARMED");
  if (!isSelected(AudioProbeSource::system) || !isSelected(AudioProbeSource::microphone))
    return unavailable("SINGLE_SOURCE");
  const auto& system = sources_[index(AudioProbeSource::system)];
  const auto& microphone = sources_[index(AudioProbeSource::microphone)];
  if (!system || !microphone || !system->warm.first || !system->warm.last ||
      !microphone->warm.first || !microphone->warm.last)
    return unavailable("MISSING_SOURCE");

  pair.startArrivalSkewNS = distance(*system->warm.first, *microphone->warm.first);
  pair.endArrivalSkewNS = distance(*system->warm.last, *microphone->warm.last);
  const AudioClockSummary microphoneClock = microphone->warm.clock.summary();
  const AudioClockSummary systemClock = system->warm.clock.summary();
  if (!microphoneClock.comparable || !systemClock.comparable)
    return unavailable("SOURCE_NOT_COMPARABLE");
  // Arrivals never decrease, so the subtractions can't wrap. As warm-up takes 10 s and the end is
  // exclusive, a window of 20 s or less can't reach this span.
  if (*microphone->warm.last - *microphone->warm.first < minimumObservationNS ||
      *system->warm.last - *system->warm.first < minimumObservationNS)
    return unavailable("SHORT_OBSERVATION");
  if (*pair.startArrivalSkewNS > maximumEndpointSkewNS ||
      *pair.endArrivalSkewNS > maximumEndpointSkewNS)
    return unavailable("ENDPOINT_SKEW");
  if (!microphoneClock.residualNS || !systemClock.residualNS)
    return unavailable("SOURCE_NOT_COMPARABLE");
  // Microphone minus system, so the sign tells the direction: residuals of 500 and 200 give 300,
  // swapped they give -300.
  pair.pairedInternalResidualDifferenceNS = *microphoneClock.residualNS - *systemClock.residualNS;
  return pair;
}

}  // namespace norvale
