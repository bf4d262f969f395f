#include "service-double/ServiceDoubleThread.h"

#include <glib.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "service-double/ServiceDouble.h"

namespace norvale::servicedouble {

namespace {

// GLib hands a source to the loop's thread under locks of its own, which a
// thread sanitizer cannot see; `handed` says the same in a way it can, so that
// what the caller wrote before is seen to come before the task.
struct InvokeCall {
  std::function<void()> task;
  std::promise<void> done;
  std::atomic<bool> handed{false};
};

// The source owns a share of the call, so the caller may return (and drop its
// share) as soon as the promise is fulfilled.
gboolean runInvokeCall(gpointer data) {
  auto& call = *static_cast<std::shared_ptr<InvokeCall>*>(data);
  call->handed.load(std::memory_order_acquire);
  try {
    call->task();
    call->done.set_value();
  } catch (...) {
    call->done.set_exception(std::current_exception());
  }
  return G_SOURCE_REMOVE;
}

gboolean quitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

struct ServiceDoubleThread::State {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::unique_ptr<ServiceDouble> service;
  std::promise<void> ready;
  std::thread thread;
  // Taken by the owner before it asks the loop to quit and by the loop's
  // thread once it quit: the quit travels through GLib's own locks, and
  // this shows a thread sanitizer that the owner's last use of the service
  // comes before the thread destroys it.
  std::mutex quitting;

  ~State() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void run(std::uint16_t port, const std::optional<TLSFiles>& tls) {
    g_main_context_push_thread_default(context);
    try {
      service = std::make_unique<ServiceDouble>(context);
      service->listen(port, tls);
    } catch (...) {
      service.reset();
      g_main_context_pop_thread_default(context);
      ready.set_exception(std::current_exception());
      return;
    }
    ready.set_value();
    g_main_loop_run(loop);
    { std::lock_guard handedOver(quitting); }
    service.reset();
    // Let sources the double left behind (closing sockets) finish or be freed.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }
};

ServiceDoubleThread::ServiceDoubleThread(std::uint16_t port)
    : ServiceDoubleThread(port, std::optional<TLSFiles>()) {}

ServiceDoubleThread::ServiceDoubleThread(std::uint16_t port, const TLSFiles& tls)
    : ServiceDoubleThread(port, std::optional<TLSFiles>(tls)) {}

ServiceDoubleThread::ServiceDoubleThread(std::uint16_t port, std::optional<TLSFiles> tls)
    : state_(std::make_unique<State>()) {
  auto ready = state_->ready.get_future();
  state_->thread =
      std::thread([state = state_.get(), port, tls = std::move(tls)] { state->run(port, tls); });
  try {
    ready.get();
  } catch (...) {
    state_->thread.join();
    throw;
  }
}

ServiceDoubleThread::~ServiceDoubleThread() {
  // Quit from inside the loop: a quit issued before g_main_loop_run() starts
  // would be forgotten.
  { std::lock_guard handedOver(state_->quitting); }
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, quitLoop, state_->loop, nullptr);
  g_source_attach(source, state_->context);
  g_source_unref(source);
  state_->thread.join();
}

ServiceDouble& ServiceDoubleThread::service() {
  return *state_->service;
}

std::uint16_t ServiceDoubleThread::port() const {
  return state_->service->port();
}

std::string ServiceDoubleThread::baseURL() const {
  return state_->service->baseURL();
}

void ServiceDoubleThread::invoke(std::function<void()> task) {
  if (std::this_thread::get_id() == state_->thread.get_id()) {
    task();
    return;
  }
  auto call = std::make_shared<InvokeCall>();
  call->task = std::move(task);
  auto done = call->done.get_future();
  call->handed.store(true, std::memory_order_release);
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source, runInvokeCall, new std::shared_ptr<InvokeCall>(call),
      [](gpointer data) { delete static_cast<std::shared_ptr<InvokeCall>*>(data); });
  g_source_attach(source, state_->context);
  g_source_unref(source);
  done.get();
}

}  // namespace norvale::servicedouble
