#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "features/meetings/activity/MeetingActivityInvitation.h"
#include "features/meetings/activity/MeetingActivityProcessSample.h"

namespace norvale::bench {

// The invitation policy as it was before its keys stopped allocating: every
// process keyed by its "object:pid:bundle" text in maps and sets rebuilt on
// each reading. Kept only as the benchmark's baseline, beside the policy.
//
// Turns the once-a-second readings of audio activity into offers to record:
// a single recognised application that starts recording, confirmed by a
// second reading at least 1 s later on the same devices, is offered once;
// it may be offered again only after 5 s without any audio. Ambiguous or
// implausible readings, and gaps over 3 s, forget the short-term memory
// instead of guessing; more than 256 processes at once suspend detection
// until everything has been quiet for 5 s.
//
// A plain value without clocks or threads: the caller passes the time and
// calls it from one thread at a time. Throws nothing.
class StringKeyedInvitationPolicy {
 public:
  static constexpr std::size_t maxProcesses = 256;
  static constexpr std::size_t maxDevices = 256;
  static constexpr std::size_t maxTrackedIdentities = 256;
  static constexpr std::uint64_t maxGap = 3'000'000'000;
  static constexpr std::uint64_t confirmation = 1'000'000'000;
  static constexpr std::uint64_t rearmIdle = 5'000'000'000;
  static constexpr std::uint64_t quarantineIdle = 5'000'000'000;

  // `read` is absent when the reading failed; `now` in monotonic nanoseconds.
  std::optional<MeetingActivityInvitation> observe(
      const std::optional<MeetingActivityRead>& read, std::uint64_t now,
      const std::set<MeetingActivitySourceKind>& disabled);

  // Forgets the short-term memory but not which processes were offered, for
  // a stop that resumes later.
  void suspend();

  bool quarantined() const { return overflowQuarantined_; }
  bool consumed(const std::string& identity) const { return consumed_.contains(identity); }

 private:
  using Samples = std::map<std::string, MeetingActivityProcessSample>;

  std::optional<MeetingActivityInvitation> reset();
  void enterQuarantine();
  static bool plausible(const MeetingActivityRead& read);
  void rearm(const Samples& current, std::uint64_t now);
  bool startedInput(const MeetingActivityProcessSample& sample, const Samples& old) const;

  std::optional<Samples> previous_;
  std::optional<std::uint64_t> last_;
  std::optional<std::pair<MeetingActivityProcessSample, std::uint64_t>> candidate_;
  std::set<std::string> consumed_;
  std::set<std::string> rearmedAbsent_;
  std::map<std::string, std::uint64_t> idleSince_;
  bool overflowQuarantined_ = false;
  std::optional<std::uint64_t> overflowIdleSince_;
};

}  // namespace norvale::bench
