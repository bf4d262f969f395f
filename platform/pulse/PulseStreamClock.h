#pragma once

#include <cstdint>
#include <optional>

#include "core/audio/AudioFormat.h"

struct pa_stream;
struct pa_sample_spec;

namespace norvale {

// Timing and format helpers shared by the record streams. Called on the
// connection's loop thread (or with its lock held).
namespace PulseStreamClock {

// When the first sample now readable from a record stream was captured, in
// nanoseconds of CLOCK_MONOTONIC: now minus the stream's latency from its
// timing info. Nothing while the server has not reported timing yet.
std::optional<std::uint64_t> captureStartNS(pa_stream* stream);

// The monotonic clock in nanoseconds.
std::uint64_t monotonicNowNS();

// A server sample spec as our format (interleaved). Sample formats without a
// counterpart read as 32-bit integer: they only identify the device's format.
std::optional<AudioFormat> formatOf(const pa_sample_spec& spec);

}  // namespace PulseStreamClock
}  // namespace norvale
