#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/pulse/PulseCaptureTimeline.h"

namespace norvale {

class PulseRecordStream;

// The read loop of one record stream: takes every readable fragment, places
// it on the stream's capture timeline and counts its frames, holes included,
// so that a hole shows as a jump of both the sample position and the host
// time. One stream's reads, on its loop thread; allocation-free (the deliver
// function is made once, by the owner).
class PulseRecordReader {
 public:
  struct Fragment {
    const std::uint8_t* data = nullptr;
    std::uint64_t frames = 0;
    // The frames of the stream before this one, holes counted.
    std::uint64_t firstFrame = 0;
    // The host time of its first frame; none before the server reported timing.
    std::optional<std::uint64_t> startNS;
  };
  using Deliver = std::function<void(const Fragment&)>;

  // Reads everything readable now and hands each fragment that carries
  // samples to `deliver`, which must not keep `data`.
  void readAll(PulseRecordStream& stream, std::size_t frameBytes, double rate,
               const Deliver& deliver);

  std::uint64_t framesRead() const { return framesRead_; }

 private:
  PulseCaptureTimeline timeline_;
  std::uint64_t framesRead_ = 0;
};

}  // namespace norvale
