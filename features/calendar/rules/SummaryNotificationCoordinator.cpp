/*
 * Follows registered summary jobs until their candidate can be announced, and runs the settings
 * switch for those announcements. registerJob() stores a target and calls tick(), which spawns at
 * most one poll per target; pollSteps() then reads the job, the permission and the candidate
 * before it posts. Anything can change during a co_await, so live() is asked again after each one,
 * and work whose target or generation is stale stops there. The settings switch is guarded in the
 * same way by settingsToken_. Dropping a target also withdraws its notification, whether or not it
 * was posted.
 */
#include "features/calendar/rules/SummaryNotificationCoordinator.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/calendar/rules/CalendarObservationClock.h"
#include "features/calendar/rules/CalendarWire.h"
#include "features/calendar/rules/SummaryNotificationDelivery.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr std::size_t kMostTargets = 8;
constexpr std::size_t kMostJobs = 1024;
// 60 polls at 2 s apart span the 120 s watch, so this cap and the age limit end polling at about
// the same time.
constexpr int kMostPolls = 60;
constexpr std::uint64_t kWatchNS = 120'000'000'000;
constexpr std::uint64_t kPollIntervalNS = 2'000'000'000;
constexpr char kIdentifierPrefix[] = "quorel.summary.";

// Takes only the spelling CalendarWire::uuid accepts; an upper-case UUID is turned away.
bool canonical(const std::string& text) {
  return CalendarWire::uuid(json(text)).has_value();
}

}  // namespace

SummaryNotificationCoordinator::SummaryNotificationCoordinator(
    Executor& executor, std::unique_ptr<SummaryNotificationHost> host,
    SummaryNotificationDelivery& delivery)
    : host_(std::move(host)), delivery_(delivery), scope_(executor) {}

SummaryNotificationCoordinator::~SummaryNotificationCoordinator() {
  close();
}

json SummaryNotificationCoordinator::empty() {
  return {{"enabled", false},
          {"busy", false},
          {"authorization", wireName(NotificationAuthorization::unchecked)},
          {"saveFailed", false},
          {"capacityReached", false}};
}

json summaryNotificationEmpty(std::optional<bool> stored) {
  json state = SummaryNotificationCoordinator::empty();
  state["enabled"] = stored.value_or(false);
  return state;
}

json SummaryNotificationCoordinator::snapshot() const {
  return {{"enabled", host_->enabled()},
          {"busy", settingsToken_.has_value()},
          {"authorization", wireName(authorization_)},
          {"saveFailed", saveFailed_},
          {"capacityReached", capacityReached_}};
}

void SummaryNotificationCoordinator::signal() {
  // Calls a copy because the listener may close the coordinator, which clears onChange while it
  // would still be running.
  if (std::function<void()> copy = onChange) copy();
}

// Not a plain getter: an unusable or backward reading drops all targets and returns none.
// lastClock_ keeps its value then, so after 5 s a reading of 4.9 s is refused until the clock has
// caught up; an equal reading passes.
std::optional<std::uint64_t> SummaryNotificationCoordinator::clock() {
  const std::uint64_t reading = host_->now();
  if (reading == CalendarObservationClock::kUnusable || (lastClock_ && reading < *lastClock_)) {
    clearTargets();
    return std::nullopt;
  }
  lastClock_ = reading;
  return reading;
}

bool SummaryNotificationCoordinator::young(const Target& target, std::uint64_t at) const {
  // The first test keeps the unsigned subtraction from wrapping. The range is half open: a target
  // is young at 119 s and expired at exactly 120 s.
  return at >= target.created && at - target.created < kWatchNS;
}

bool SummaryNotificationCoordinator::registered(const TargetPtr& target) const {
  const auto found = targets_.find(target->meeting);
  // Compares the pointer, not just the meeting, because a newer job for the same meeting sits
  // under the same key.
  return found != targets_.end() && found->second == target;
}

bool SummaryNotificationCoordinator::live(const TargetPtr& target, std::uint64_t generation) {
  if (closed_ || !host_->current() || !host_->available() || !host_->enabled() ||
      generation != generation_ || !registered(target))
    return false;
  // Through clock() this check can itself clear targets_, so callers must not hold iterators into
  // the map across it.
  const std::optional<std::uint64_t> now = clock();
  return now && young(*target, *now);
}

void SummaryNotificationCoordinator::remove(TargetPtr target) {
  // By value: the map may hold the only other reference, dropped below.
  if (!registered(target)) return;
  // Leaves the map before its task is cancelled, so a poll that still runs to its end no longer
  // counts as registered.
  targets_.erase(target->meeting);
  target->task.cancel();
  target->task = TaskHandle();
  delivery_.remove({target->identifier});
}

void SummaryNotificationCoordinator::stopWatching(TargetPtr target) {
  if (registered(target))
    remove(target);
  else
    delivery_.remove({target->identifier});
}

void SummaryNotificationCoordinator::registerJob(const std::string& meeting,
                                                 const std::string& job) {
  if (closed_ || !host_->current() || !host_->available() || !host_->enabled()) return;
  if (!canonical(meeting) || !canonical(job) || seen_.contains(job)) return;
  // A reading is needed here because lastClock_ is dereferenced below.
  if (!clock()) return;
  const auto refuse = [this] {
    capacityReached_ = true;
    signal();
  };
  // Checked before the meeting's old target is replaced, so a job refused by this limit leaves the
  // current watch untouched.
  if (seen_.size() >= kMostJobs) return refuse();
  // Dropped before the count, so replacing a job still works with 8 targets watched.
  if (const auto found = targets_.find(meeting); found != targets_.end()) remove(found->second);
  if (targets_.size() >= kMostTargets) return refuse();
  // Recorded only once both limits are passed: a job refused for want of a place can be registered
  // later, while an accepted one is taken only once.
  seen_.insert(job);
  auto target = std::make_shared<Target>();
  target->meeting = meeting;
  target->job = job;
  // With next equal to created, the tick() below polls the new target at once instead of 2 s
  // later.
  target->created = target->next = *lastClock_;
  target->identifier = kIdentifierPrefix + crypto::UUID::random().lowercaseString();
  targets_.emplace(meeting, std::move(target));
  tick();
}

void SummaryNotificationCoordinator::cancel(const std::string& meeting) {
  if (const auto found = targets_.find(meeting); found != targets_.end()) remove(found->second);
}

void SummaryNotificationCoordinator::tick() {
  if (closed_ || !host_->current() || !host_->available() || !host_->enabled()) {
    clearTargets();
    return;
  }
  const std::optional<std::uint64_t> now = clock();
  if (!now) return;
  // Works on a copy because remove() and live() can erase from targets_ during the loop.
  std::vector<TargetPtr> watched;
  for (const auto& [meeting, target] : targets_) watched.push_back(target);
  for (const TargetPtr& target : watched) {
    if (!young(*target, *now)) {
      // Also takes a posted notification off the screen.
      remove(target);
      continue;
    }
    // A delivered target stays in the map without polling, so that its notification can be
    // withdrawn when the watch expires.
    if (target->busy || target->delivered || target->polls >= kMostPolls || *now < target->next)
      continue;
    if (!live(target, generation_)) continue;
    // Set before the spawn so that a following tick cannot start a second poll for the same
    // target.
    target->busy = true;
    ++target->polls;
    target->task = scope_.spawn(poll(target, generation_));
  }
}

Task<void> SummaryNotificationCoordinator::poll(TargetPtr target, std::uint64_t generation) {
  try {
    co_await pollSteps(target, generation);
  } catch (const CancellationError&) {
  } catch (...) {
    log::caught(log::Domain::calendar, "a summary's notification is given up",
                std::current_exception());
    // An error other than cancellation, such as a failed read, ends the watch; there is no retry.
    stopWatching(target);
  }
  // A removed target has had its task handle reset already; only one still being watched is made
  // ready for its next poll.
  if (registered(target)) {
    target->busy = false;
    target->task = TaskHandle();
  }
}

Task<void> SummaryNotificationCoordinator::pollSteps(const TargetPtr& target,
                                                     std::uint64_t generation) {
  if (!live(target, generation)) co_return;
  const json reply =
      co_await host_->read("/v1/meetings/" + target->meeting + "/summary-jobs/latest");
  if (!live(target, generation)) co_return;
  const json* job = member(reply, "job");
  const std::string* id = job != nullptr ? stringAt(*job, "id") : nullptr;
  const std::string* meeting = job != nullptr ? stringAt(*job, "meeting_id") : nullptr;
  const std::string* state = job != nullptr ? stringAt(*job, "state") : nullptr;
  // The order matters: keys() must confirm that "job" is there before job is dereferenced. A reply
  // with extra keys or about another job or meeting ends the watch.
  if (!keys(reply, {"job"}) || !job->is_object() || id == nullptr || *id != target->job ||
      meeting == nullptr || *meeting != target->meeting || state == nullptr) {
    remove(target);
    co_return;
  }
  if (oneOf(*state, {"QUEUED", "RUNNING", "RETRY_WAIT"})) {
    const std::optional<std::uint64_t> now = clock();
    if (!now) co_return;
    // Keeps the addition below from going past kUnusable; a clock this close to it ends the watch
    // instead.
    if (*now > CalendarObservationClock::kUnusable - kPollIntervalNS) {
      remove(target);
      co_return;
    }
    target->next = *now + kPollIntervalNS;
    co_return;
  }
  const std::optional<std::string> candidate = CalendarWire::uuid(member(*job, "candidate_id"));
  if (*state != "CANDIDATE" || !candidate) {
    remove(target);
    co_return;
  }
  // Asked before the candidate is read, so a refused permission costs no second request.
  const NotificationAuthorization authorization =
      notificationAuthorizationFromWire(co_await delivery_.permission());
  if (!live(target, generation)) co_return;
  if (authorization != NotificationAuthorization::authorized &&
      authorization != NotificationAuthorization::provisional &&
      authorization != NotificationAuthorization::ephemeral) {
    remove(target);
    co_return;
  }
  const bool available = co_await candidateAvailable(*candidate, target->job, target->meeting);
  if (!live(target, generation)) co_return;
  if (!available) {
    remove(target);
    co_return;
  }
  co_await delivery_.add(target->identifier);
  if (!live(target, generation)) {
    // Cancelled, expired or replaced while it was being posted.
    delivery_.remove({target->identifier});
    co_return;
  }
  // Set only after the post went through and the target was still live; from here on tick() leaves
  // it alone until it expires.
  target->delivered = true;
}

Task<bool> SummaryNotificationCoordinator::candidateAvailable(std::string candidate,
                                                              std::string job,
                                                              std::string meeting) {
  const json reply = co_await host_->read("/v1/summary-candidates/" + candidate);
  const std::string* id = stringAt(reply, "id");
  const std::string* replyJob = stringAt(reply, "job_id");
  const std::string* replyMeeting = stringAt(reply, "meeting_id");
  // The reply must repeat all three ids that were asked about, so a candidate of another job or
  // meeting does not count.
  co_return id != nullptr&&* id == candidate&& replyJob != nullptr&&* replyJob ==
      job&& replyMeeting != nullptr&&* replyMeeting ==
      meeting&& oneOf(member(reply, "state"), {"AVAILABLE"});
}

void SummaryNotificationCoordinator::clearTargets() {
  // Raised even when nothing is watched, so polls begun under the old number fail live() wherever
  // they resume.
  ++generation_;
  std::vector<std::string> identifiers;
  for (auto& [meeting, target] : targets_) {
    target->task.cancel();
    target->task = TaskHandle();
    identifiers.push_back(target->identifier);
  }
  targets_.clear();
  delivery_.remove(std::move(identifiers));
}

bool SummaryNotificationCoordinator::presentationAllowed(const std::string& identifier) {
  for (const auto& [meeting, target] : targets_)
    if (target->identifier == identifier) return live(target, generation_);
  return false;
}

// ---- Settings ----

void SummaryNotificationCoordinator::resetSettings() {
  // Emptied before the cancel, so an operation that still resumes finds its token gone and changes
  // nothing.
  settingsToken_.reset();
  permissionTask_.cancel();
  permissionTask_ = TaskHandle();
  authorization_ = NotificationAuthorization::unchecked;
  saveFailed_ = false;
}

void SummaryNotificationCoordinator::settingsOperation(std::optional<bool> enabled,
                                                       std::function<bool()> settingsCurrent) {
  if (closed_ || !host_->current() || !settingsCurrent() || settingsToken_) return;
  const std::string token = crypto::UUID::random().lowercaseString();
  settingsToken_ = token;
  saveFailed_ = false;
  signal();
  // The listener just called may have closed the coordinator or reset the settings, so the
  // conditions are checked again.
  if (closed_ || !host_->current() || !settingsCurrent() || settingsToken_ != token) return;
  permissionTask_ = scope_.spawn(runSettings(enabled, std::move(settingsCurrent), token));
}

// Reads the permission, asks for it if needed, saves the choice and then publishes the word. The
// choice is saved even when permission is denied. Each wait or save is followed by valid(), so an
// abandoned operation stops before its next effect.
Task<void> SummaryNotificationCoordinator::runSettings(std::optional<bool> enabled,
                                                       std::function<bool()> settingsCurrent,
                                                       std::string token) {
  const auto valid = [&] {
    return !closed_ && host_->current() && settingsCurrent() && settingsToken_ == token &&
           !permissionTask_.isCancelled();
  };
  const auto readWord = [this]() -> Task<std::string> {
    try {
      co_return co_await delivery_.permission();
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      co_return "UNAVAILABLE";
    }
  };
  try {
    if (!valid()) goto finish;
    // An empty option equals neither false nor true: it skips both saves and only re-reads the
    // permission.
    if (enabled == false) {
      const bool saved = host_->save(false);
      if (!valid()) goto finish;
      saveFailed_ = !saved;
      if (!host_->enabled()) clearTargets();
      goto finish;
    }
    {
      NotificationAuthorization authorization =
          notificationAuthorizationFromWire(co_await readWord());
      bool asked = false;
      if (authorization == NotificationAuthorization::notDetermined && enabled == true) {
        if (!valid()) goto finish;
        try {
          co_await delivery_.requestPermission();
          asked = true;
        } catch (const CancellationError&) {
          throw;
        } catch (...) {
          authorization = NotificationAuthorization::unavailable;
        }
        if (asked) {
          if (!valid()) goto finish;
          // The word is read again after the request; the request's own answer is not used.
          authorization = notificationAuthorizationFromWire(co_await readWord());
        }
      }
      if (!valid()) goto finish;
      if (enabled == true) {
        const bool saved = host_->save(true);
        if (!valid()) goto finish;
        saveFailed_ = !saved;
        // Follows what the host now reports rather than what was asked: a failed save can leave
        // the switch off.
        if (!host_->enabled()) clearTargets();
      }
      authorization_ = authorization;
    }
  } catch (const CancellationError&) {
    // Leaves settingsToken_ alone: resetSettings() emptied it before cancelling, and a newer
    // operation may own it by now.
    co_return;
  }
finish:
  if (settingsToken_ != token) co_return;
  settingsToken_.reset();
  permissionTask_ = TaskHandle();
  if (!closed_ && host_->current() && settingsCurrent()) signal();
}

void SummaryNotificationCoordinator::close() {
  // The destructor calls this too. Returning early on a second call keeps it from clearing a
  // shouldPresent hook that a later coordinator has installed on the shared delivery.
  if (closed_) return;
  closed_ = true;
  resetSettings();
  clearTargets();
  seen_.clear();
  delivery_.shouldPresent = nullptr;
  onChange = nullptr;
}

}  // namespace norvale
