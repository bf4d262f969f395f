/*
 * Pushes the wanted context only when it differs from the thread's current default, and remembers
 * the push so that the destructor pops only then.
 */
#include "platform/glib/ThreadDefaultContext.h"

#include <glib.h>

namespace norvale {

ThreadDefaultContext::ThreadDefaultContext(GMainContext* context) {
  GMainContext* current = g_main_context_ref_thread_default();
  if (current != context) {
    g_main_context_push_thread_default(context);
    pushed_ = context;
  }
  g_main_context_unref(current);
}

ThreadDefaultContext::~ThreadDefaultContext() {
  if (pushed_) g_main_context_pop_thread_default(pushed_);
}

}  // namespace norvale
