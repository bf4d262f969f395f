#include "platform/glib/GLibExecutor.h"

#include <glib.h>

#include <algorithm>
#include <chrono>

namespace norvale {

namespace {

struct PostedJob {
  Executor::Job job;
  std::shared_ptr<std::atomic<std::uint64_t>> dispatches;
};

gboolean runPostedJob(gpointer data) {
  auto* posted = static_cast<PostedJob*>(data);
  posted->dispatches->fetch_add(1, std::memory_order_relaxed);
  posted->job();
  return G_SOURCE_REMOVE;
}

void deletePostedJob(gpointer data) {
  delete static_cast<PostedJob*>(data);
}

constexpr auto kLongestWaitOffUptime = std::chrono::seconds(1);

}  // namespace

struct GLibExecutor::Timer {
  GLibExecutor* owner;
  TimerID id;
  ClockKind clock;
  Nanoseconds deadline;
  Job job;
  GSource* source = nullptr;
};

struct TimerFire {
  GLibExecutor* owner;
  Executor::TimerID id;
};

GLibExecutor::GLibExecutor(GMainContext* context, const Clock& clock)
    : context_(context ? g_main_context_ref(context)
                       : g_main_context_ref(g_main_context_default())),
      clock_(clock) {}

GLibExecutor::~GLibExecutor() {
  std::lock_guard lock(mutex_);
  for (auto& [id, timer] : timers_) {
    if (timer->source) {
      g_source_destroy(timer->source);
      g_source_unref(timer->source);
    }
  }
  timers_.clear();
  g_main_context_unref(context_);
}

bool GLibExecutor::isCurrent() const {
  return std::this_thread::get_id() == thread_ || g_main_context_is_owner(context_);
}

void GLibExecutor::post(Job job) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runPostedJob, new PostedJob{std::move(job), dispatches_},
                        deletePostedJob);
  g_source_attach(source, context_);
  g_source_unref(source);
}

Executor::TimerID GLibExecutor::postAfter(ClockKind clock, Nanoseconds delay, Job job) {
  std::lock_guard lock(mutex_);
  TimerID id = nextTimerID_++;
  auto timer = std::make_unique<Timer>();
  timer->owner = this;
  timer->id = id;
  timer->clock = clock;
  timer->deadline = clock_.now(clock) + std::max(delay, Nanoseconds::zero());
  timer->job = std::move(job);
  timers_.emplace(id, std::move(timer));
  arm(id);
  return id;
}

// Called with mutex_ held.
void GLibExecutor::arm(TimerID id) {
  Timer& timer = *timers_.at(id);
  Nanoseconds wait = std::max(timer.deadline - clock_.now(timer.clock), Nanoseconds::zero());
  if (timer.clock != ClockKind::uptime) wait = std::min<Nanoseconds>(wait, kLongestWaitOffUptime);
  // Round up: a timer must never fire before its deadline.
  auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  if (timer.source) g_source_unref(timer.source);
  timer.source = g_timeout_source_new(static_cast<guint>(milliseconds));
  g_source_set_callback(timer.source, &GLibExecutor::fire, new TimerFire{this, id},
                        [](gpointer data) { delete static_cast<TimerFire*>(data); });
  g_source_attach(timer.source, context_);
}

int GLibExecutor::fire(void* data) {
  auto* fire = static_cast<TimerFire*>(data);
  GLibExecutor* self = fire->owner;
  Job job;
  {
    std::lock_guard lock(self->mutex_);
    auto it = self->timers_.find(fire->id);
    if (it == self->timers_.end()) return G_SOURCE_REMOVE;
    Timer& timer = *it->second;
    if (self->clock_.now(timer.clock) < timer.deadline) {
      // Not yet on its own clock: wait again. The current source ends here.
      self->arm(fire->id);
      return G_SOURCE_REMOVE;
    }
    job = std::move(timer.job);
    g_source_unref(timer.source);
    timer.source = nullptr;
    self->timers_.erase(it);
  }
  self->dispatches_->fetch_add(1, std::memory_order_relaxed);
  job();
  return G_SOURCE_REMOVE;
}

void GLibExecutor::cancel(TimerID id) {
  std::lock_guard lock(mutex_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  if (it->second->source) {
    g_source_destroy(it->second->source);
    g_source_unref(it->second->source);
  }
  timers_.erase(it);
}

}  // namespace norvale
