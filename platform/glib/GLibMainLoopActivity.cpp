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
};

Watch gWatch;

gint countingPoll(GPollFD* fds, guint count, gint timeout) {
  const gint ready = gWatch.previous(fds, count, timeout);
  if (ready > 0) ++gWatch.readyPolls;
  return ready;
}

}  // namespace

GLibMainLoopActivity::GLibMainLoopActivity(const GLibExecutor& executor)
    : executor_(executor), context_(executor.context()) {
  if (gWatch.context != nullptr) throw std::logic_error("a main loop is already watched");
  GPollFunc previous = g_main_context_get_poll_func(context_);
  gWatch = Watch{context_, previous != nullptr ? previous : g_poll, 0};
  g_main_context_set_poll_func(context_, countingPoll);
}

GLibMainLoopActivity::~GLibMainLoopActivity() {
  g_main_context_set_poll_func(context_, gWatch.previous);
  gWatch = Watch{};
}

void GLibMainLoopActivity::mark() {
  marked_ = true;
  markedDispatches_ = executor_.dispatches();
  markedReadyPolls_ = gWatch.readyPolls;
}

bool GLibMainLoopActivity::quietSinceMark() const {
  // The dispatch asking is the one allowed since the mark.
  return marked_ && executor_.dispatches() == markedDispatches_ + 1 &&
         gWatch.readyPolls == markedReadyPolls_;
}

}  // namespace norvale
