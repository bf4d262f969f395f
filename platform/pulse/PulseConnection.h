#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;
struct pa_mainloop_api;
struct pa_time_event;
struct timeval;

namespace norvale {

// One client connection to the PulseAudio server with its threaded main
// loop. The loop's thread is the device IO thread of every stream made on
// this connection: read callbacks and subscription events run there, with
// the loop lock held. Every other thread takes the lock (Lock) around libpulse
// calls and waits for operations with wait(); none of that may be done from
// the loop thread itself. Subscription observers run on the loop thread and
// must not block. Held by shared_ptr by everything that uses it.
//
// When the server goes away (it crashed, was restarted or updated) the
// connection tries again on its own every 100 ms (a refused connection to a
// local socket costs next to nothing), so that it is back within moments of
// the server, and once the server answers its new context takes the old
// one's place; the observers stay registered. Meanwhile isReady() is false and every request
// fails, so whatever was built on the old context fails and is built again
// by its owner's recovery. context() may change at each release of the lock:
// never keep it beyond one.
class PulseConnection : public std::enable_shared_from_this<PulseConnection> {
 public:
  // Connects and waits until the context is ready, within `limit` at most;
  // throws AudioCaptureFailure(deviceUnavailable) when it cannot.
  static std::shared_ptr<PulseConnection> connect(const std::string& applicationName,
                                                  std::chrono::milliseconds limit = roundTripLimit);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  class Lock {
   public:
    explicit Lock(PulseConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    PulseConnection& connection_;
  };

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }

  // How long a thread other than the loop's waits for one answer of the
  // server: a server that hangs (or was stopped) must not hold the caller,
  // often the main thread, for longer.
  static constexpr std::chrono::milliseconds roundTripLimit{2'000};
  // Once a wait ran out, the next ones wait this long only, until one is
  // answered again: the few round trips of one choice of microphone then add
  // up to little more than one limit.
  static constexpr std::chrono::milliseconds unansweredRoundTripLimit{100};

  // With the lock held: waits until `operation` is done, then unrefs it.
  // False when the operation was cancelled or missing (the server went away)
  // or did not finish within roundTripLimit (it is cancelled then).
  bool wait(pa_operation* operation);
  // The same within `limit` at most: a caller with a deadline of its own
  // (a reading that must end within a second) gives what it has left.
  bool wait(pa_operation* operation, std::chrono::milliseconds limit);
  // With the lock held: waits until `settled()` (checked at each wake-up of
  // the loop) or its limit passed; returns settled().
  bool waitUntil(const std::function<bool()>& settled);
  bool waitUntil(const std::function<bool()>& settled, std::chrono::milliseconds limit);
  // Wakes wait(); callbacks of operations call it.
  void signal();
  bool isReady() const;
  int lastError() const;
  // How many times the connection was made again after the server went away.
  std::uint64_t reconnections() const;

  // Subscription events (facility and type bits, object index); any thread.
  using Observer = std::function<void(std::uint32_t event, std::uint32_t index)>;
  std::uint64_t addObserver(Observer observer);
  void removeObserver(std::uint64_t id);
  // Calls `arrived` on the loop thread whenever a failed capture may start
  // again: the connection is back after the server went away, or a source
  // or a sink appeared. Until the returned remover has run (any thread).
  std::function<void()> observeDeviceArrivals(std::function<void()> arrived);

 private:
  PulseConnection() = default;
  static void onEvent(pa_context* context, int event, std::uint32_t index, void* self);
  static void onContextState(pa_context* context, void* self);
  static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval* when, void* self);
  // Loop thread, lock held.
  pa_context* makeContext();
  pa_operation* subscribeOperation(pa_context* context);
  void subscribe(pa_context* context);
  void scheduleRetry();
  void retry();
  void adoptPending();
  static void release(pa_context* context);

  std::string applicationName_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  // Loop thread (or the lock held): the context being connected in place of
  // a lost one, the retry timer and its next delay.
  bool live_ = false;
  pa_context* pending_ = nullptr;
  pa_time_event* retryTimer_ = nullptr;
  std::uint64_t reconnections_ = 0;
  // The lock held: the last wait ran out without an answer.
  bool unanswered_ = false;
  std::mutex observersLock_;
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t nextObserver_ = 1;
};

}  // namespace norvale
