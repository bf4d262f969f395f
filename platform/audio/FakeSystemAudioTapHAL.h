#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/SystemAudioTapHAL.h"

namespace norvale {

// A tap of other applications' sound for tests: plays synthetic interleaved
// float PCM (or any scripted buffer list) through the installed IO callback
// on the calling thread, changes its UID or format and tells the listeners,
// and fails any named operation on request. A hook can run in the middle of
// an operation (to retire a session between start steps). Thread-safe for
// the control queue and the test thread.
class FakeSystemAudioTapHAL final : public SystemAudioTapHAL {
 public:
  explicit FakeSystemAudioTapHAL(AudioFormat format = {48'000, 2});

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

  // Operation names are the member names above ("createTap", "stopIO", ...).
  void failOn(const std::string& operation,
              AudioCaptureFailure::Kind kind = AudioCaptureFailure::Kind::systemCaptureFailed);
  void clearFailures();
  void onOperation(const std::string& operation, std::function<void()> hook);
  void setTapID(std::uint32_t id);

  // Delivers `frames` of a ramp in the tap format at `hostNS`.
  void play(std::uint32_t frames, std::uint64_t hostNS);
  void deliver(std::span<const AudioBufferView> buffers, const AudioTimestamp& timestamp);
  void changeTapUID(std::string uid);
  void changeFormat(const AudioFormat& format);
  void notifyChanged();

  std::vector<std::string> calls() const;
  bool running() const;
  bool holdsObjects() const;

 private:
  void step(const std::string& name);

  mutable std::mutex lock_;
  AudioFormat format_;
  std::string uid_ = "fake-tap";
  std::uint32_t tapID_ = 7;
  bool tap_ = false, aggregate_ = false, running_ = false;
  std::map<std::string, AudioCaptureFailure::Kind> failures_;
  std::map<std::string, std::function<void()>> hooks_;
  IOCallback io_;
  std::function<void()> changed_;
  std::vector<std::string> calls_;
  std::uint64_t played_ = 0;
};

}  // namespace norvale
