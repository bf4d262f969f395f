/*
 * Waits by iterating the default GLib context, with a timeout source that wakes a blocked
 * iteration when nothing else does.
 */
#include "bench/shell/MainContextWait.h"

#include <glib.h>

namespace norvale {

bool runDefaultContextUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  bool expired = false;
  guint watchdog = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // Left in place, the timeout would later write to a dead stack variable; one that has fired has
  // already removed itself.
  if (!expired) g_source_remove(watchdog);
  return done();
}

void drainDefaultContextFor(std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  // The time is checked only between events, so a quiet 20 ms drain lasts until the timeout at 70
  // ms.
  runDefaultContextUntil([end] { return std::chrono::steady_clock::now() >= end; },
                         duration + std::chrono::milliseconds(50));
}

}  // namespace norvale
