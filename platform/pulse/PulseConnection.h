#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace norvale {

// One client connection to the PulseAudio server with its threaded main
// loop. The loop's thread is the device IO thread of every stream made on
// this connection: read callbacks and subscription events run there, with
// the loop lock held. Every other thread takes the lock (Lock) around libpulse
// calls and waits for operations with wait(); none of that may be done from
// the loop thread itself. Subscription observers run on the loop thread and
// must not block. Held by shared_ptr by everything that uses it.
class PulseConnection {
 public:
  // Connects and waits until the context is ready; throws
  // AudioCaptureFailure(deviceUnavailable) when it cannot.
  static std::shared_ptr<PulseConnection> connect(const std::string& applicationName);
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

  // With the lock held: waits until `operation` is done, then unrefs it.
  // False when the operation was cancelled or missing (the server went away).
  bool wait(pa_operation* operation);
  // Wakes wait(); callbacks of operations call it.
  void signal();
  bool isReady() const;
  int lastError() const;

  // Subscription events (facility and type bits, object index); any thread.
  using Observer = std::function<void(std::uint32_t event, std::uint32_t index)>;
  std::uint64_t addObserver(Observer observer);
  void removeObserver(std::uint64_t id);

 private:
  PulseConnection() = default;
  static void onEvent(pa_context* context, int event, std::uint32_t index, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::mutex observersLock_;
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t nextObserver_ = 1;
};

}  // namespace norvale
