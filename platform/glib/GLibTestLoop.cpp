#include "platform/glib/GLibTestLoop.h"

#include <glib.h>

#include <thread>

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

bool GLibTestLoop::iterateUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(context_, FALSE);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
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
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void iterateDefaultContextFor(std::chrono::milliseconds duration) {
  iterateDefaultContextUntil([] { return false; }, duration);
}

}  // namespace norvale
