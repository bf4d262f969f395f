#include "features/meetings/activity/MeetingActivityInvitationObserver.h"

#include "base/async/CancellationError.h"
#include "base/async/Executor.h"
#include "base/async/Sleep.h"

namespace norvale {

MeetingActivityInvitationObserver::MeetingActivityInvitationObserver(Executor& main,
                                                                     ReaderFactory makeReader)
    : main_(main),
      makeReader_(std::move(makeReader)),
      generation_(crypto::UUID::random()),
      tasks_(main) {}

std::uint64_t MeetingActivityInvitationObserver::now() const {
  return static_cast<std::uint64_t>(main_.clock().now(ClockKind::uptime).count());
}

void MeetingActivityInvitationObserver::start(std::set<MeetingActivitySourceKind> disabled,
                                              std::function<bool()> current) {
  stop(PolicyMemory::keep);
  if (!current()) return;
  current_ = std::move(current);
  disabled_ = std::move(disabled);
  loop_ = tasks_.spawn(loop(generation_));
}

Task<void> MeetingActivityInvitationObserver::loop(crypto::UUID generation) {
  // Only a stop changes the generation, and it has withdrawn everything.
  while (generation_ == generation) {
    if (!current_()) {
      stop(PolicyMemory::keep);
      co_return;
    }
    tick(generation);
    // A stop cancels this task, and the sleep ends it.
    co_await sleepFor(ClockKind::uptime, std::chrono::seconds(1));
  }
}

void MeetingActivityInvitationObserver::tick(std::optional<crypto::UUID> generation) {
  if ((generation && !(*generation == generation_)) || !current_()) {
    stop(PolicyMemory::keep);
    return;
  }
  const std::uint64_t time = now();
  if (invitation_ && !invitation_->current(time)) withdraw();
  if (flightSerial_) {
    // Ticks never queue readings; a stuck one is given up with its reader.
    if (time >= flightStartedAt_ &&
        time - flightStartedAt_ < static_cast<std::uint64_t>(abandonedFlight.count()))
      return;
    flight_.cancel();
    reader_ = nullptr;
  }
  if (!reader_) reader_ = makeReader_();
  const std::uint64_t serial = nextFlightSerial_++;
  flightSerial_ = serial;
  flightStartedAt_ = time;
  flight_ = tasks_.spawn(fly(generation_, serial));
}

Task<void> MeetingActivityInvitationObserver::fly(crypto::UUID generation, std::uint64_t serial) {
  std::optional<MeetingActivityRead> read;
  bool cancelled = false;
  try {
    read = co_await reader_();
  } catch (const CancellationError&) {
    cancelled = true;
  } catch (...) {
    // Every failed reading is an absent one: the policy forgets what it
    // saw, and the next tick reads again.
  }
  if (flightSerial_ != serial) co_return;  // abandoned as stuck
  flightSerial_.reset();
  if (cancelled || !(generation == generation_) || !current_()) co_return;
  auto offer = policy_.observe(read, now(), disabled_);
  // A second offer while one is shown is dropped; the policy has already
  // marked its process as offered.
  if (offer && !invitation_) {
    invitation_ = offer;
    if (onInvitation_) onInvitation_(invitation_);
  }
}

std::optional<MeetingActivityInvitation> MeetingActivityInvitationObserver::consume(
    const crypto::UUID& token) {
  if (!invitation_ || !(invitation_->token == token) || !invitation_->current(now()) || !current_())
    return std::nullopt;
  std::optional<MeetingActivityInvitation> accepted = invitation_;
  withdraw();
  return accepted;
}

void MeetingActivityInvitationObserver::withdraw() {
  invitation_.reset();
  if (onInvitation_) onInvitation_(std::nullopt);
}

void MeetingActivityInvitationObserver::dismiss() {
  withdraw();
}

void MeetingActivityInvitationObserver::stop(PolicyMemory memory) {
  generation_ = crypto::UUID::random();
  loop_.cancel();
  loop_ = TaskHandle();
  // The reading's task ends by itself and clears the flight then.
  flight_.cancel();
  current_ = [] { return false; };
  if (memory == PolicyMemory::forget) {
    policy_ = MeetingActivityInvitationPolicy();
  } else {
    policy_.suspend();
  }
  dismiss();
}

}  // namespace norvale
