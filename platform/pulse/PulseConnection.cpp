#include "platform/pulse/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <vector>

#include "platform/audio/AudioCaptureFailure.h"
#include "platform/pulse/PulseFailures.h"

namespace norvale {

namespace {

using pulse::unavailable;

void wake(pa_context*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

}  // namespace

PulseConnection::Lock::Lock(PulseConnection& connection) : connection_(connection) {
  pa_threaded_mainloop_lock(connection_.loop_);
}

PulseConnection::Lock::~Lock() {
  pa_threaded_mainloop_unlock(connection_.loop_);
}

std::shared_ptr<PulseConnection> PulseConnection::connect(const std::string& applicationName) {
  std::shared_ptr<PulseConnection> connection(new PulseConnection());
  connection->loop_ = pa_threaded_mainloop_new();
  if (!connection->loop_) unavailable();
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, applicationName.c_str());
  connection->context_ = pa_context_new_with_proplist(
      pa_threaded_mainloop_get_api(connection->loop_), applicationName.c_str(), properties);
  pa_proplist_free(properties);
  if (!connection->context_) unavailable();
  pa_context_set_state_callback(connection->context_, wake, connection->loop_);
  pa_context_set_subscribe_callback(
      connection->context_,
      [](pa_context* context, pa_subscription_event_type_t event, uint32_t index, void* self) {
        onEvent(context, static_cast<int>(event), index, self);
      },
      connection.get());
  if (pa_threaded_mainloop_start(connection->loop_) < 0) unavailable();

  Lock lock(*connection);
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    unavailable();
  for (;;) {
    auto state = pa_context_get_state(connection->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) unavailable();
    pa_threaded_mainloop_wait(connection->loop_);
  }
  auto mask = static_cast<pa_subscription_mask_t>(
      PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER |
      PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
  auto subscribed = [](pa_context*, int, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  };
  if (!connection->wait(
          pa_context_subscribe(connection->context_, mask, subscribed, connection->loop_)))
    unavailable();
  return connection;
}

PulseConnection::~PulseConnection() {
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::wait(pa_operation* operation) {
  if (!operation) return false;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
    pa_threaded_mainloop_wait(loop_);
  bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

void PulseConnection::signal() {
  pa_threaded_mainloop_signal(loop_, 0);
}

bool PulseConnection::isReady() const {
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

int PulseConnection::lastError() const {
  return pa_context_errno(context_);
}

std::uint64_t PulseConnection::addObserver(Observer observer) {
  std::lock_guard guard(observersLock_);
  auto id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void PulseConnection::removeObserver(std::uint64_t id) {
  Observer removed;
  std::lock_guard guard(observersLock_);
  if (auto found = observers_.find(id); found != observers_.end()) {
    removed = std::move(found->second);
    observers_.erase(found);
  }
}

void PulseConnection::onEvent(pa_context*, int event, std::uint32_t index, void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  std::vector<Observer> observers;
  {
    std::lock_guard guard(connection->observersLock_);
    for (auto& [id, observer] : connection->observers_) observers.push_back(observer);
  }
  for (auto& observer : observers) observer(static_cast<std::uint32_t>(event), index);
}

}  // namespace norvale
