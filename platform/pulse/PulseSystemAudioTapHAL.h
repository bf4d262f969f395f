#pragma once

#include <memory>

#include "platform/audio/SystemAudioTapHAL.h"

namespace norvale {

class PulseConnection;

// Other applications' sound on PulseAudio, as the monitor of the default
// sink: the "tap" is that monitor source (its uid the monitor's name, its
// format the monitor's rate with at most 2 channels, 32-bit float
// interleaved) and the "capture device" a record stream on it, connected
// corked and never moved. Everything the default sink plays is captured,
// this process's own playback included. A change of the default sink, of the
// monitor or a failed stream is reported through `changed`; re-validation
// then sees a different uid or a dead stream.
//
// Control calls take the connection's lock and may block on the server; run
// them on the control queue, never on the loop thread. The IO callback runs
// on the loop thread. With `preserveStatus` failures throw
// NativeSystemAudioHALFailure(the server's error code), else
// AudioCaptureFailure(systemCaptureFailed).
class PulseSystemAudioTapHAL final : public SystemAudioTapHAL {
 public:
  PulseSystemAudioTapHAL(std::shared_ptr<PulseConnection> connection, bool preserveStatus);
  ~PulseSystemAudioTapHAL() override;

  std::uint32_t ownProcess() override;
  std::uint32_t createTap(std::uint32_t excludedProcess) override;
  std::string tapUID(std::uint32_t tap) override;
  AudioFormat tapFormat(std::uint32_t tap) override;
  std::uint32_t createAggregate(const std::string& tapUID) override;
  std::uint32_t isAlive(std::uint32_t aggregate) override;
  AudioFormat inputFormat(std::uint32_t aggregate) override;
  void installIO(std::uint32_t aggregate, IOCallback callback) override;
  void installListeners(std::uint32_t tap, std::uint32_t aggregate,
                        std::function<void()> changed) override;
  void startIO(std::uint32_t aggregate) override;
  void stopIO(std::uint32_t aggregate) override;
  void removeListeners() override;
  void destroyIO(std::uint32_t aggregate) override;
  void destroyAggregate(std::uint32_t aggregate) override;
  void destroyTap(std::uint32_t tap) override;

  // Frames the server dropped without a hole so far (read under the lock).
  std::uint64_t lostFramesForTesting() const;

 private:
  struct State;
  [[noreturn]] void fail() const;
  struct Monitor;
  Monitor currentMonitor();

  std::shared_ptr<PulseConnection> connection_;
  const bool preserveStatus_;
  std::unique_ptr<State> state_;
};

}  // namespace norvale
