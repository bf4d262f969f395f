#include "platform/glib/GLibExecutor.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

namespace norvale {

namespace {

constexpr auto kLongestWaitOffUptime = std::chrono::seconds(1);

std::size_t indexOf(ClockKind clock) {
  return static_cast<std::size_t>(clock);
}

}  // namespace

struct GLibExecutor::Source {
  GSource base;
  // Cleared when the executor goes: a job may destroy it while its dispatch
  // runs.
  GLibExecutor* owner;

  static gboolean prepare(GSource* source, gint* timeout) {
    GLibExecutor* owner = reinterpret_cast<Source*>(source)->owner;
    if (owner == nullptr) return FALSE;
    std::lock_guard lock(owner->mutex_);
    return owner->readyLocked(timeout);
  }

  static gboolean check(GSource* source) {
    GLibExecutor* owner = reinterpret_cast<Source*>(source)->owner;
    if (owner == nullptr) return FALSE;
    std::lock_guard lock(owner->mutex_);
    return owner->readyLocked(nullptr);
  }

  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* self = reinterpret_cast<Source*>(source);
    if (self->owner == nullptr) return G_SOURCE_REMOVE;
    self->owner->turns_.fetch_add(1, std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      Job job;
      {
        std::lock_guard lock(self->owner->mutex_);
        if (!self->owner->takeLocked(&job)) break;
      }
      self->owner->dispatches_.fetch_add(1, std::memory_order_relaxed);
      job();
      // Destroyed, with whatever it captured, before the next one runs.
      job = nullptr;
      if (self->owner == nullptr) return G_SOURCE_REMOVE;
      if (std::chrono::steady_clock::now() - start >= kChainBudget) break;
    }
    return G_SOURCE_CONTINUE;
  }
};

namespace {

GSourceFuncs gSourceFuncs = {
    &GLibExecutor::Source::prepare,
    &GLibExecutor::Source::check,
    &GLibExecutor::Source::dispatch,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

GLibExecutor::GLibExecutor(GMainContext* context, const Clock& clock)
    : context_(context ? g_main_context_ref(context)
                       : g_main_context_ref(g_main_context_default())),
      clock_(clock) {
  source_ = g_source_new(&gSourceFuncs, sizeof(Source));
  reinterpret_cast<Source*>(source_)->owner = this;
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  // A job that runs a nested loop (a modal alert) lets the jobs after it
  // run inside that loop, as idle sources of their own used to.
  g_source_set_can_recurse(source_, TRUE);
  g_source_set_static_name(source_, "norvale executor");
  g_source_attach(source_, context_);
}

GLibExecutor::~GLibExecutor() {
  reinterpret_cast<Source*>(source_)->owner = nullptr;
  g_source_destroy(source_);
  g_source_unref(source_);
  // Dropped outside the lock, until none is left: what they hold may post on
  // its way out (an owner the dropped job destroys).
  for (;;) {
    std::deque<Job> jobs;
    std::map<TimerID, Timer> timers;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
      timers.swap(timers_);
    }
    if (jobs.empty() && timers.empty()) break;
  }
  g_main_context_unref(context_);
}

bool GLibExecutor::isCurrent() const {
  return std::this_thread::get_id() == thread_ || g_main_context_is_owner(context_);
}

void GLibExecutor::wakeIfElsewhere() {
  // The thread that iterates the context looks at the queue before it polls
  // again; any other must interrupt a poll that may be under way.
  if (!g_main_context_is_owner(context_)) g_main_context_wakeup(context_);
}

void GLibExecutor::post(Job job) {
  bool wasEmpty = false;
  {
    std::lock_guard lock(mutex_);
    wasEmpty = jobs_.empty();
    jobs_.push_back(std::move(job));
  }
  // A queue that held jobs already was made known to the loop when its
  // first job came.
  if (wasEmpty) wakeIfElsewhere();
}

Executor::TimerID GLibExecutor::postAfter(ClockKind clock, Nanoseconds delay, Job job) {
  TimerID id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextTimerID_++;
    const Nanoseconds deadline = clock_.now(clock) + std::max(delay, Nanoseconds::zero());
    timers_.emplace(id, Timer{clock, deadline, std::move(job)});
    deadlines_[indexOf(clock)].emplace(deadline, id);
  }
  wakeIfElsewhere();
  return id;
}

void GLibExecutor::cancel(TimerID id) {
  Job dropped;
  {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    deadlines_[indexOf(it->second.clock)].erase({it->second.deadline, id});
    dropped = std::move(it->second.job);
    timers_.erase(it);
  }
}

bool GLibExecutor::readyLocked(int* timeoutMilliseconds) const {
  if (!jobs_.empty()) {
    if (timeoutMilliseconds) *timeoutMilliseconds = 0;
    return true;
  }
  std::optional<Nanoseconds> shortest;
  for (std::size_t i = 0; i < kClocks; ++i) {
    if (deadlines_[i].empty()) continue;
    const auto clock = static_cast<ClockKind>(i);
    Nanoseconds wait = deadlines_[i].begin()->first - clock_.now(clock);
    if (wait <= Nanoseconds::zero()) {
      if (timeoutMilliseconds) *timeoutMilliseconds = 0;
      return true;
    }
    if (clock != ClockKind::uptime) wait = std::min<Nanoseconds>(wait, kLongestWaitOffUptime);
    shortest = shortest ? std::min(*shortest, wait) : wait;
  }
  if (timeoutMilliseconds) {
    // Round up: a timer must never fire before its deadline.
    *timeoutMilliseconds =
        shortest ? static_cast<int>(std::min<std::int64_t>(
                       std::chrono::ceil<std::chrono::milliseconds>(*shortest).count(),
                       std::numeric_limits<int>::max()))
                 : -1;
  }
  return false;
}

bool GLibExecutor::takeLocked(Job* job) {
  for (std::size_t i = 0; i < kClocks; ++i) {
    if (deadlines_[i].empty()) continue;
    const auto [deadline, id] = *deadlines_[i].begin();
    if (deadline > clock_.now(static_cast<ClockKind>(i))) continue;
    deadlines_[i].erase(deadlines_[i].begin());
    auto it = timers_.find(id);
    *job = std::move(it->second.job);
    timers_.erase(it);
    return true;
  }
  if (jobs_.empty()) return false;
  *job = std::move(jobs_.front());
  jobs_.pop_front();
  return true;
}

}  // namespace norvale
