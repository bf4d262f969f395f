#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/audio/AudioFormat.h"

struct pa_stream;
struct pa_sample_spec;

namespace norvale {

// Timing and format helpers shared by the record streams. Called on the
// connection's loop thread (or with its lock held).
namespace PulseStreamClock {

// When the first of `readableBytes` still queued in a record stream for this
// client reached it, in nanoseconds of CLOCK_MONOTONIC: now minus the
// duration of everything queued. The stream's own latency report is not used: right
// after a stream starts it can be off by hundreds of milliseconds (a monitor
// reports its sink's latency until the latency is renegotiated) and it then
// jumps, whereas the samples themselves arrive in real time.
std::optional<std::uint64_t> arrivalStartNS(std::size_t readableBytes, std::size_t frameBytes,
                                            double rate);

// The monotonic clock in nanoseconds.
std::uint64_t monotonicNowNS();

// A server sample spec as our format (interleaved). Sample formats without a
// counterpart read as 32-bit integer: they only identify the device's format.
std::optional<AudioFormat> formatOf(const pa_sample_spec& spec);

}  // namespace PulseStreamClock
}  // namespace norvale
