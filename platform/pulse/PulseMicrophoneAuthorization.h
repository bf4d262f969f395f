#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/audio/MicrophoneAuthorization.h"

namespace norvale {

class Executor;
class SerialQueue;

// Whether the sound server lets this application record. Linux has no
// per-application microphone permission outside sandboxes, so the answer
// comes from trying: a connection to the PulseAudio server (or PipeWire's
// pulse server) that is refused, or a record stream on the default source
// that is refused, means "no"; otherwise "yes". Nothing is recorded: the
// stream is opened corked and closed at once.
//
// status() answers from the last completed check: `authorized` after a
// check that succeeded, `notDetermined` before any and after one that was
// refused. A refusal is not remembered as `denied`: nobody was asked, and the
// server may allow recording on the next try, so the next permission step
// checks again instead of failing for good. Never `restricted`.
//
// requestAccess() runs the check on a worker thread of its own (it blocks on
// the server) and calls the completion on `mainExecutor`, never inside the
// call. Main thread only; `mainExecutor` must outlive this object.
// Destroying it waits for a check already running and drops the ones not
// yet started; no completion runs after it is gone.
class PulseMicrophoneAuthorization final : public MicrophoneAuthorization {
 public:
  PulseMicrophoneAuthorization(std::string applicationName, Executor& mainExecutor);
  ~PulseMicrophoneAuthorization() override;
  PulseMicrophoneAuthorization(const PulseMicrophoneAuthorization&) = delete;
  PulseMicrophoneAuthorization& operator=(const PulseMicrophoneAuthorization&) = delete;

  MicrophoneAuthorizationStatus status() override;
  void requestAccess(std::function<void(bool granted)> completion) override;

  // The check itself, on the calling thread (never the main thread: it
  // blocks until the server answers), against the source named `sourceName`
  // or, when empty, the server's default source.
  static bool soundServerAllowsRecording(const std::string& applicationName,
                                         const std::string& sourceName = {});

 private:
  struct State {
    MicrophoneAuthorizationStatus status = MicrophoneAuthorizationStatus::notDetermined;
  };

  std::string applicationName_;
  Executor& mainExecutor_;
  std::shared_ptr<State> state_;
  std::unique_ptr<SerialQueue> checks_;
};

}  // namespace norvale
