#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/audio/MicrophoneInputHAL.h"

struct pa_stream;

namespace norvale {

class PulseConnection;

// The input unit on PulseAudio: a record stream on the chosen source,
// 32-bit float at the source's rate and channels, connected corked at
// initialize() and uncorked at start(). Each fragment the server hands over
// is cut into slices of at most 4,096 frames; a slice's host time comes from
// the stream's capture timeline (when its samples arrived, kept consistent
// with the sample count), its sample time the frames read so far, holes and
// samples the server dropped counted, so either shows at once as a forward
// sample gap that the host times agree with. The stream is not moved when its source goes
// away: it fails, and that, the source's removal or addition and a change of
// its format are reported through `changed`; its other changes (volume, mute,
// port) are not.
//
// Control calls take the connection's lock and may block on the server; the
// input callback and render() run on the connection's loop thread.
class PulseMicrophoneInputHAL final : public MicrophoneInputHAL {
 public:
  static constexpr std::uint32_t maximumFrames = 4'096;

  explicit PulseMicrophoneInputHAL(std::shared_ptr<PulseConnection> connection);
  ~PulseMicrophoneInputHAL() override;

  void create() override;
  void configureInputOnly(std::uint32_t device) override;
  AudioFormat format(MicrophoneUnitScope scope) override;
  void setClientFormat(const AudioFormat& format) override;
  void installInput(InputCallback callback) override;
  void initialize() override;
  std::uint32_t number(MicrophoneUnitProperty property) override;
  void observe(std::uint32_t device, std::function<void()> changed) override;
  void start() override;
  void close() override;
  int render(const AudioTimestamp& timestamp, std::uint32_t frames, float* const* channels,
             std::uint32_t channelCount) override;

  // Frames the server dropped without a hole so far (read under the lock).
  std::uint64_t lostFramesForTesting() const;

 private:
  struct State;
  void requireUnit() const;
  void closeLocked();

  std::shared_ptr<PulseConnection> connection_;
  std::unique_ptr<State> state_;
};

}  // namespace norvale
