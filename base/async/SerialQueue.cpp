#include "base/async/SerialQueue.h"

#include <algorithm>
#include <utility>

namespace norvale {

namespace {
// A timer on the continuous or wall clock is re-checked at least this often,
// so that a sleep of the machine or a change of the wall clock is noticed
// soon after; condition variables wait on the monotonic clock only.
constexpr Nanoseconds kLongestWaitOffUptime = std::chrono::seconds(1);
}  // namespace

SerialQueue::SerialQueue(std::string name, const Clock& clock)
    : name_(std::move(name)), clock_(clock), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SerialQueue::post(Job job) {
  // Notified under the lock: an owner may destroy the queue as soon as the
  // lock is free (after a post's gate closed), and the poster must be done
  // with the condition variable by then.
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  jobs_.push_back(std::move(job));
  wake_.notify_one();
}

Executor::TimerID SerialQueue::postAfter(ClockKind clock, Nanoseconds delay, Job job) {
  TimerID id;
  {
    std::lock_guard lock(mutex_);
    id = nextTimerID_++;
    if (stopping_) return id;
    timers_.emplace(
        id, Timer{clock, clock_.now(clock) + std::max(delay, Nanoseconds::zero()), std::move(job)});
  }
  wake_.notify_one();
  return id;
}

void SerialQueue::cancel(TimerID timer) {
  std::lock_guard lock(mutex_);
  timers_.erase(timer);
}

bool SerialQueue::isCurrent() const {
  return std::this_thread::get_id() == thread_.get_id();
}

bool SerialQueue::takeNext(Job* job, Nanoseconds* wait) {
  if (!jobs_.empty()) {
    *job = std::move(jobs_.front());
    jobs_.pop_front();
    return true;
  }
  auto due = timers_.end();
  Nanoseconds shortest = Nanoseconds::max();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    Nanoseconds remaining = it->second.deadline - clock_.now(it->second.clock);
    if (remaining <= Nanoseconds::zero()) {
      due = it;  // the first due in id order, which is the order posted
      break;
    }
    if (it->second.clock != ClockKind::uptime)
      remaining = std::min(remaining, kLongestWaitOffUptime);
    shortest = std::min(shortest, remaining);
  }
  if (due != timers_.end()) {
    *job = std::move(due->second.job);
    timers_.erase(due);
    return true;
  }
  *wait = shortest;
  return false;
}

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    Job job;
    Nanoseconds wait{};
    if (takeNext(&job, &wait)) {
      lock.unlock();
      job();
      job = nullptr;  // destroy what the job captured outside the lock
      lock.lock();
      continue;
    }
    if (wait == Nanoseconds::max())
      wake_.wait(lock);
    else
      wake_.wait_for(lock, wait);
  }
}

}  // namespace norvale
