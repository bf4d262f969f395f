/*
 * Finds out whether recording is allowed by trying it: a worker queue connects to the sound
 * server, opens a corked record stream and turns the outcome into yes or no. The answer is then
 * posted to the main executor, where the stored status is updated just before the completion runs.
 * The status sits in a shared block that the posted task holds weakly, so an answer still in
 * flight is dropped once the owner is gone.
 */
#include "platform/pulse/PulseMicrophoneAuthorization.h"

#include <pulse/pulseaudio.h>

#include <exception>
#include <utility>

#include "base/async/Executor.h"
#include "base/async/SerialQueue.h"
#include "platform/pulse/PulseConnection.h"

namespace norvale {

namespace {

// Runs on the loop's thread at each state change, so the waiter below wakes and looks at the
// stream again.
void wakeLoop(pa_stream*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// With the connection's lock held: opens a corked record stream on the
// source (nullptr: the default one) and waits until the server accepts or refuses it.
bool recordStreamAccepted(PulseConnection& connection, const std::string& sourceName) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 24000, 1};
  pa_stream* stream =
      pa_stream_new(connection.context(), "microphone access check", &spec, nullptr);
  if (!stream) return false;
  pa_stream_set_state_callback(stream, wakeLoop, connection.loop());
  bool accepted = false;
  const char* source = sourceName.empty() ? nullptr : sourceName.c_str();
  if (pa_stream_connect_record(stream, source, nullptr, PA_STREAM_START_CORKED) == 0) {
    // Both outcomes must end the wait: READY, or a state that is no longer good. Waiting for READY
    // alone would hang on a refusal.
    connection.waitUntil([stream] {
      const auto state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    accepted = pa_stream_get_state(stream) == PA_STREAM_READY;
    pa_stream_disconnect(stream);
  }
  // Cleared before our reference goes, so a late state change cannot signal through the loop
  // pointer.
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_unref(stream);
  return accepted;
}

}  // namespace

PulseMicrophoneAuthorization::PulseMicrophoneAuthorization(std::string applicationName,
                                                           Executor& mainExecutor)
    : applicationName_(std::move(applicationName)),
      mainExecutor_(mainExecutor),
      state_(std::make_shared<State>()),
      checks_(std::make_unique<SerialQueue>("mic-access")) {}

PulseMicrophoneAuthorization::~PulseMicrophoneAuthorization() = default;

MicrophoneAuthorizationStatus PulseMicrophoneAuthorization::status() {
  return state_->status;
}

void PulseMicrophoneAuthorization::requestAccess(std::function<void(bool granted)> completion) {
  std::weak_ptr<State> weakState = state_;
  // The worker task gets the executor's address and a copy of the name instead of this, so it
  // reads no member of the object.
  Executor* main = &mainExecutor_;
  checks_->post(
      [applicationName = applicationName_, weakState, main, completion = std::move(completion)] {
        bool granted = soundServerAllowsRecording(applicationName);
        main->post([weakState, granted, completion] {
          // An answer that arrives after its owner is gone reaches nobody:
          // whoever asked may be gone with it.
          auto state = weakState.lock();
          if (!state) return;
          state->status = granted ? MicrophoneAuthorizationStatus::authorized
                                  : MicrophoneAuthorizationStatus::notDetermined;
          completion(granted);
        });
      });
}

bool PulseMicrophoneAuthorization::soundServerAllowsRecording(const std::string& applicationName,
                                                              const std::string& sourceName) {
  // Declared before the lock, so on return the lock is released first and the connection reference
  // dropped after it.
  std::shared_ptr<PulseConnection> connection;
  try {
    connection = PulseConnection::connect(applicationName);
  } catch (const std::exception&) {
    return false;
  }
  PulseConnection::Lock lock(*connection);
  return recordStreamAccepted(*connection, sourceName);
}

}  // namespace norvale
