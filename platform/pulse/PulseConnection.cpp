/*
 * Keeps one context connected to the PulseAudio server on a threaded main loop and passes its
 * subscription events to observers. connect() makes the first context and waits for it; after
 * that, state callbacks on the loop thread drive recovery. A lost context starts a timer, the
 * timer makes a pending context, and that one either takes the lost one's place when ready or is
 * released and the timer set again. Other threads sleep in waitUntil() until a callback or its own
 * timer wakes them. The loop lock guards the contexts and flags, a separate mutex the observers.
 */
#include "platform/pulse/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <vector>

#include "base/log/Log.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/pulse/PulseFailures.h"

namespace norvale {

namespace {

using pulse::unavailable;

}  // namespace

PulseConnection::Lock::Lock(PulseConnection& connection) : connection_(connection) {
  pa_threaded_mainloop_lock(connection_.loop_);
}

PulseConnection::Lock::~Lock() {
  pa_threaded_mainloop_unlock(connection_.loop_);
}

namespace {

constexpr std::uint64_t kRetryUS = 100'000;
// What the server tells observers when the connection came back; its own
// events never carry this facility.
constexpr std::uint32_t kReconnectedEvent = PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
constexpr auto kEvents = static_cast<pa_subscription_mask_t>(
    PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER |
    PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);

}  // namespace

std::shared_ptr<PulseConnection> PulseConnection::connect(const std::string& applicationName,
                                                          std::chrono::milliseconds limit) {
  // One deadline covers both waits below: if the context takes 1,500 of 2,000 ms, the subscription
  // has 500 left. Time overrun counts as zero, not as a negative limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto left = [deadline] {
    return std::max(std::chrono::milliseconds::zero(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()));
  };
  std::shared_ptr<PulseConnection> connection(new PulseConnection());
  connection->applicationName_ = applicationName;
  connection->loop_ = pa_threaded_mainloop_new();
  if (!connection->loop_) unavailable();
  if (pa_threaded_mainloop_start(connection->loop_) < 0) unavailable();

  // Declared after `connection`, so a throw below unlocks the loop before the destructor stops it;
  // stopping with the lock held would deadlock with the loop thread.
  Lock lock(*connection);
  connection->context_ = connection->makeContext();
  if (!connection->context_) unavailable();
  pa_context* context = connection->context_;
  connection->waitUntil(
      [context] {
        // A failed or terminated context settles the wait too, so a refused connection ends at
        // once instead of using up the limit.
        return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
               pa_context_get_state(context) == PA_CONTEXT_READY;
      },
      left());
  if (pa_context_get_state(context) != PA_CONTEXT_READY) unavailable();
  pa_operation* subscribed = connection->subscribeOperation(connection->context_);
  if (!connection->wait(subscribed, left())) unavailable();
  // Set last: until now onContextState() only wakes the waiting thread, and a failure is thrown to
  // the caller rather than retried behind its back.
  connection->live_ = true;
  return connection;
}

pa_context* PulseConnection::makeContext() {
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, applicationName_.c_str());
  pa_context* context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_),
                                                     applicationName_.c_str(), properties);
  pa_proplist_free(properties);
  if (!context) return nullptr;
  // Both callbacks are in place before the context connects, so no state change is missed.
  pa_context_set_state_callback(context, onContextState, this);
  pa_context_set_subscribe_callback(
      context,
      [](pa_context* from, pa_subscription_event_type_t event, uint32_t index, void* self) {
        onEvent(from, static_cast<int>(event), index, self);
      },
      this);
  // NOAUTOSPAWN keeps libpulse from starting a server itself. On failure the half-made context is
  // released here, and callers see only null.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    release(context);
    return nullptr;
  }
  return context;
}

pa_operation* PulseConnection::subscribeOperation(pa_context* context) {
  // The callback only wakes the thread sleeping in wait(), which then judges by the operation's
  // state.
  auto subscribed = [](pa_context*, int, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  };
  return pa_context_subscribe(context, kEvents, subscribed, loop_);
}

// For the loop thread, which may not wait: dropping our reference does not cancel the request, as
// the context keeps its own until the answer comes.
void PulseConnection::subscribe(pa_context* context) {
  if (pa_operation* operation = subscribeOperation(context)) pa_operation_unref(operation);
}

void PulseConnection::release(pa_context* context) {
  // Callbacks go first, because disconnecting changes the state and would otherwise enter
  // onContextState() in the middle of the release.
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_set_subscribe_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
}

void PulseConnection::onContextState(pa_context* context, void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  // Whoever waits on an operation or a stream of this context looks again.
  connection->signal();
  if (!connection->live_) return;
  const auto state = pa_context_get_state(context);
  if (context == connection->pending_) {
    if (state == PA_CONTEXT_READY) {
      connection->adoptPending();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
      // Cleared before the retry is set up, since retry() does nothing while a pending context
      // exists.
      connection->pending_ = nullptr;
      release(context);
      connection->scheduleRetry();
    }
    return;
  }
  // With an attempt under way or a timer already set, recovery is running and must not be started
  // twice.
  if (context == connection->context_ && !PA_CONTEXT_IS_GOOD(state) && !connection->pending_ &&
      !connection->retryTimer_) {
    log::warning(log::Domain::audio, "the sound server went away; connecting again");
    connection->scheduleRetry();
  }
}

void PulseConnection::scheduleRetry() {
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  timeval when{};
  pa_gettimeofday(&when);
  pa_timeval_add(&when, kRetryUS);
  // Restarting an existing timer keeps it to one at a time.
  if (retryTimer_)
    api->time_restart(retryTimer_, &when);
  else
    retryTimer_ = api->time_new(api, &when, onRetry, this);
}

void PulseConnection::onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*,
                              void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  api->time_free(event);
  // The event was just freed, so the pointer must be cleared before retry(); scheduleRetry() would
  // otherwise restart a freed timer.
  connection->retryTimer_ = nullptr;
  connection->retry();
}

void PulseConnection::retry() {
  if (pending_) return;
  pending_ = makeContext();
  // No context means no state callback will come to continue the recovery, so the timer has to.
  if (!pending_) scheduleRetry();
}

// The new context is in place and counted before observers hear of it, so one that looks at the
// connection from its callback finds the new state.
void PulseConnection::adoptPending() {
  pa_context* lost = context_;
  context_ = pending_;
  pending_ = nullptr;
  // A subscription belongs to its context, so the new one has to ask for events again.
  subscribe(context_);
  ++reconnections_;
  // Streams of the lost context hold it until their owners let them go.
  release(lost);
  log::info(log::Domain::audio, "connected to the sound server again");
  onEvent(context_, static_cast<int>(kReconnectedEvent), 0, this);
}

PulseConnection::~PulseConnection() {
  // Stopping joins the loop thread, so no callback runs during the teardown and no lock is needed.
  // Timer and contexts use the loop's API and go before the loop itself. After a failed connect()
  // some of these are still null.
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (retryTimer_) pa_threaded_mainloop_get_api(loop_)->time_free(retryTimer_);
  for (pa_context* context : {pending_, context_})
    if (context) release(context);
  if (loop_) pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::wait(pa_operation* operation) {
  return wait(operation, roundTripLimit);
}

bool PulseConnection::wait(pa_operation* operation, std::chrono::milliseconds limit) {
  if (!operation) return false;
  waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
            limit);
  // Not done in time: the answer, should it come, is dropped.
  if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
  bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

bool PulseConnection::waitUntil(const std::function<bool()>& settled) {
  return waitUntil(settled, roundTripLimit);
}

bool PulseConnection::waitUntil(const std::function<bool()>& settled,
                                std::chrono::milliseconds callerLimit) {
  // Already settled: nothing was asked of the server, so `unanswered_` stays as it is.
  if (settled()) return true;
  const auto most = unanswered_ ? unansweredRoundTripLimit : roundTripLimit;
  // The caller can only shorten the wait. After an unanswered wait, a caller offering 300 ms gets
  // 100, and one offering 40 gets 40.
  const auto limit = std::min(most, std::max(std::chrono::milliseconds::zero(), callerLimit));
  // A timer on the loop ends the wait even when the server sends nothing at
  // all. It runs on the loop thread with the lock held, as does everything
  // that reads `rang`.
  struct Alarm {
    pa_threaded_mainloop* loop;
    bool rang = false;
  } alarm{loop_};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  timeval when{};
  pa_gettimeofday(&when);
  pa_timeval_add(&when, std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
  pa_time_event* timer = api->time_new(
      api, &when,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
        auto* alarm = static_cast<Alarm*>(userdata);
        alarm->rang = true;
        pa_threaded_mainloop_signal(alarm->loop, 0);
      },
      &alarm);
  while (!settled() && !alarm.rang && timer) pa_threaded_mainloop_wait(loop_);
  // The timer points at `alarm` on this stack, so it must be freed before returning; the held lock
  // keeps it from firing in between.
  if (timer) api->time_free(timer);
  // Asked once more, so an answer that came together with the alarm still counts.
  const bool answered = settled();
  // Only a wait that gave the server its whole limit says it does not
  // answer; one its caller cut short says nothing of the server.
  if (answered || limit == most) unanswered_ = !answered;
  return answered;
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

std::uint64_t PulseConnection::reconnections() const {
  return reconnections_;
}

std::uint64_t PulseConnection::addObserver(Observer observer) {
  std::lock_guard guard(observersLock_);
  // Ids rise and are not reused, so removing an id twice does nothing the second time.
  auto id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void PulseConnection::removeObserver(std::uint64_t id) {
  // Declared before the guard, so it is destroyed after the mutex is released: whatever the
  // observer captured may then call back into the observer methods without deadlock.
  Observer removed;
  std::lock_guard guard(observersLock_);
  if (auto found = observers_.find(id); found != observers_.end()) {
    removed = std::move(found->second);
    observers_.erase(found);
  }
}

std::function<void()> PulseConnection::observeDeviceArrivals(std::function<void()> arrived) {
  const std::uint64_t id =
      addObserver([arrived = std::move(arrived)](std::uint32_t event, std::uint32_t) {
        const std::uint32_t facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const std::uint32_t type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == kReconnectedEvent ||
            (type == PA_SUBSCRIPTION_EVENT_NEW &&
             (facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SINK)))
          arrived();
      });
  // The remover holds the connection weakly: it neither keeps it alive nor fails when run after it
  // is gone.
  return [weak = weak_from_this(), id] {
    if (const auto connection = weak.lock()) connection->removeObserver(id);
  };
}

void PulseConnection::onEvent(pa_context*, int event, std::uint32_t index, void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  // Observers are called from copies, outside the mutex, so they may add or remove observers
  // themselves. One removed while an event is being delivered can therefore still be called for
  // that event.
  std::vector<Observer> observers;
  {
    std::lock_guard guard(connection->observersLock_);
    for (auto& [id, observer] : connection->observers_) observers.push_back(observer);
  }
  for (auto& observer : observers) observer(static_cast<std::uint32_t>(event), index);
}

}  // namespace norvale
