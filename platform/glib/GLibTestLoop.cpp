#include "platform/glib/GLibTestLoop.h"

#include <glib.h>

namespace norvale {

GLibTestLoop::GLibTestLoop() : context_(g_main_context_new()) {
  g_main_context_push_thread_default(context_);
}

GLibTestLoop::~GLibTestLoop() {
  // Sources still pending are dropped with the context, never run: what
  // they would touch may already be gone. Owners drain first when they
  // need their callbacks to finish.
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

namespace {

gboolean keepTicking(gpointer) {
  return G_SOURCE_CONTINUE;
}

// Iterates `context` until done() holds or the deadline passes. Between
// iterations the thread sleeps in the context's own poll, so a socket that
// becomes readable or a timer that falls due wakes it at once, and a waiting
// test costs no CPU. What done() waits for may also change on another thread
// without touching the context (the service double runs on a thread of its
// own), so a millisecond's tick bounds every sleep. The tick has the lowest
// priority: an iteration runs only the most urgent ready sources, and a tick
// due at every iteration must not keep the idle ones (drawing, among them)
// from ever running.
bool iterateContextUntil(GMainContext* context, const std::function<bool()>& done,
                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (done()) return true;
  GSource* tick = g_timeout_source_new(1);
  g_source_set_priority(tick, G_PRIORITY_LOW);
  g_source_set_callback(tick, keepTicking, nullptr, nullptr);
  g_source_attach(tick, context);
  bool reached = false;
  while (!(reached = done()) && std::chrono::steady_clock::now() <= deadline)
    g_main_context_iteration(context, TRUE);
  g_source_destroy(tick);
  g_source_unref(tick);
  return reached;
}

}  // namespace

bool GLibTestLoop::iterateUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds limit) {
  return iterateContextUntil(context_, done, limit);
}

int GLibTestLoop::drain(int maxIterations) {
  int ran = 0;
  while (ran < maxIterations && g_main_context_iteration(context_, FALSE)) ++ran;
  return ran;
}

Task<void> GLibTestLoop::collect(Task<void> task, Outcome<void>& outcome) {
  try {
    co_await std::move(task);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  outcome.done = true;
}

bool iterateDefaultContextUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
  return iterateContextUntil(g_main_context_default(), done, timeout);
}

void iterateDefaultContextFor(std::chrono::milliseconds duration) {
  iterateDefaultContextUntil([] { return false; }, duration);
}

}  // namespace norvale
