#include "platform/glib/GLibMainLoopActivity.h"

#include <glib.h>

#include <stdexcept>

#include "platform/glib/GLibExecutor.h"

namespace norvale {

namespace {

// The watched context and what its poll function needs: GLib gives a poll
// function no user data, so the one watch lives here.
struct Watch {
  GMainContext* context = nullptr;
  GPollFunc previous = nullptr;
  std::uint64_t readyPolls = 0;
  // Whether the latest poll reported a ready descriptor: the sources it
  // woke may still be dispatched after the one now running.
  bool lastReady = false;
};

Watch gWatch;

gint countingPoll(GPollFD* fds, guint count, gint timeout) {
  const gint ready = gWatch.previous(fds, count, timeout);
  gWatch.lastReady = ready > 0;
  if (gWatch.lastReady) ++gWatch.readyPolls;
  return ready;
}

}  // namespace

GLibMainLoopActivity::GLibMainLoopActivity(const GLibExecutor& executor)
    : executor_(executor), context_(executor.context()) {
  if (gWatch.context != nullptr) throw std::logic_error("a main loop is already watched");
  GPollFunc previous = g_main_context_get_poll_func(context_);
  gWatch = Watch{context_, previous != nullptr ? previous : g_poll, 0, false};
  g_main_context_set_poll_func(context_, countingPoll);
}

GLibMainLoopActivity::~GLibMainLoopActivity() {
  g_main_context_set_poll_func(context_, gWatch.previous);
  gWatch = Watch{};
}

void GLibMainLoopActivity::mark() {
  marked_ = true;
  markedDispatches_ = executor_.dispatches();
  // A descriptor that woke this iteration counts as news for the next
  // asking: what it woke may run after this dispatch.
  markedReadyPolls_ = gWatch.readyPolls - (gWatch.lastReady ? 1 : 0);
}

bool GLibMainLoopActivity::quietSinceMark() const {
  // The dispatch asking is the one allowed since the mark.
  return marked_ && executor_.dispatches() == markedDispatches_ + 1 &&
         gWatch.readyPolls == markedReadyPolls_;
}

}  // namespace norvale
