#pragma once

#include <mutex>
#include <span>

#include "platform/audio/AudioFormat.h"

namespace norvale {

struct AudioBufferView;

// Notices whether a running system-audio tap hears anything at all: the first
// finite sample louder than 1e-6 (floats) or non-zero (integers) sets
// `heard`. Buffer lists that do not fit the tap's format are ignored, not
// repaired.
//
// receive() runs on the tap's real-time IO thread: it examines at most 8,192
// samples per buffer and returns at once once inactive or after hearing.
// Every member takes the witness's own lock; callable from any thread.
class OnboardingSystemAudioWitness {
 public:
  static constexpr std::size_t kMaximumBytes = 131'072;
  static constexpr std::size_t kMaximumSamplesPerBuffer = 8'192;

  explicit OnboardingSystemAudioWitness(const AudioFormat& format) : format_(format) {}
  OnboardingSystemAudioWitness(const OnboardingSystemAudioWitness&) = delete;
  OnboardingSystemAudioWitness& operator=(const OnboardingSystemAudioWitness&) = delete;

  void receive(std::span<const AudioBufferView> buffers);
  // Stops listening for good.
  void deactivate();

  bool active() const;
  bool heard() const;
  // Both at once, under one lock: still listening and has heard something.
  bool activeAndHeard() const;
  const AudioFormat& format() const { return format_; }

 private:
  mutable std::mutex lock_;
  bool active_ = true;
  bool heard_ = false;
  const AudioFormat format_;
};

}  // namespace norvale
