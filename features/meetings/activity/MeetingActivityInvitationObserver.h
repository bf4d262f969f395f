#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "base/async/Clock.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/meetings/activity/MeetingActivityInvitation.h"
#include "features/meetings/activity/MeetingActivityInvitationPolicy.h"

namespace norvale {

class Executor;

// Runs meeting detection for its owner: once a second, while the owner's
// test allows it, reads the audio activity (off the main thread, one reading
// at a time), feeds the policy, shows at most one offer, withdraws it after
// 30 s and hands it over when the user accepts it in time.
//
// Times come from the executor's uptime clock. A stop replaces the
// generation, so readings and loops from before it change nothing. Main
// thread only.
class MeetingActivityInvitationObserver {
 public:
  using Reader = std::function<Task<MeetingActivityRead>()>;
  using ReaderFactory = std::function<Reader()>;
  using InvitationHandler = std::function<void(const std::optional<MeetingActivityInvitation>&)>;
  enum class PolicyMemory { keep, forget };

  // A reading under way for this long is taken as stuck: abandoned, and the
  // next reading made by a new reader.
  static constexpr Nanoseconds abandonedFlight{2'000'000'000};

  // `makeReader` is called at the first reading and again only after a stuck one.
  MeetingActivityInvitationObserver(Executor& main, ReaderFactory makeReader);
  MeetingActivityInvitationObserver(const MeetingActivityInvitationObserver&) = delete;
  MeetingActivityInvitationObserver& operator=(const MeetingActivityInvitationObserver&) = delete;

  // Told of every offer shown (with it) and withdrawn (with none).
  void setOnInvitation(InvitationHandler handler) { onInvitation_ = std::move(handler); }

  // Stops, then observes when `current` holds, keeping it and re-asking it
  // before every step.
  void start(std::set<MeetingActivitySourceKind> disabled, std::function<bool()> current);
  // One step of the loop; a generation other than the observer's stops it.
  void tick(std::optional<crypto::UUID> generation);
  // The shown offer, withdrawn, when `token` is its token, it is still
  // current and observing is allowed; otherwise none and nothing changes.
  std::optional<MeetingActivityInvitation> consume(const crypto::UUID& token);
  void dismiss();
  void stop(PolicyMemory memory);

  const std::optional<MeetingActivityInvitation>& invitation() const { return invitation_; }
  bool observing() const { return !loop_.isFinished(); }
  bool reading() const { return flightSerial_.has_value(); }

 private:
  std::uint64_t now() const;
  Task<void> loop(crypto::UUID generation);
  Task<void> fly(crypto::UUID generation, std::uint64_t serial);
  void withdraw();

  Executor& main_;
  ReaderFactory makeReader_;
  Reader reader_;
  crypto::UUID generation_;
  MeetingActivityInvitationPolicy policy_;
  std::function<bool()> current_ = [] { return false; };
  std::set<MeetingActivitySourceKind> disabled_;
  std::optional<MeetingActivityInvitation> invitation_;
  InvitationHandler onInvitation_;
  // The reading under way: its serial and when it started.
  std::optional<std::uint64_t> flightSerial_;
  std::uint64_t flightStartedAt_ = 0;
  std::uint64_t nextFlightSerial_ = 1;
  TaskHandle loop_;
  TaskHandle flight_;
  // Last: destroying it ends the tasks before the fields they use go.
  TaskScope tasks_;
};

}  // namespace norvale
