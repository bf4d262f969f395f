#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "features/meetings/activity/MeetingActivityInvitation.h"
#include "features/meetings/activity/MeetingActivityProcessSample.h"

namespace norvale {

// Turns the once-a-second readings of audio activity into offers to record:
// a single recognised application that starts recording, confirmed by a
// second reading at least 1 s later on the same devices, is offered once;
// it may be offered again only after 5 s without any audio. Ambiguous or
// implausible readings, and gaps over 3 s, forget the short-term memory
// instead of guessing; more than 256 processes at once suspend detection
// until everything has been quiet for 5 s.
//
// A plain value without clocks or threads: the caller passes the time and
// calls it from one thread at a time. Throws nothing. Its memory is sorted
// vectors it reuses, so a reading like the last one allocates nothing.
class MeetingActivityInvitationPolicy {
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
  bool consumed(const MeetingActivityProcessIdentity& identity) const;

 private:
  // A process kept in mind beyond the reading that showed it; its bundle
  // views the recognised table.
  struct Remembered {
    MeetingActivityProcessIdentity identity;
    std::optional<std::uint64_t> idleSince;  // a consumed process without audio since
  };
  // Sorted by identity, at most one entry each.
  using Remembrance = std::vector<Remembered>;
  // A process of a reading: its identity (the bundle viewing the table), its
  // audio and its devices (a range of the reading's device list, inputs
  // first). The sample itself is reachable only while its reading is observed.
  struct Seen {
    MeetingActivityProcessIdentity identity;
    const MeetingActivityProcessSample* sample = nullptr;
    bool input = false;
    bool output = false;
    std::uint32_t inputDevices = 0;
    std::uint32_t outputDevices = 0;
    std::uint32_t end = 0;
  };
  struct Reading {
    std::vector<Seen> processes;  // sorted by identity
    std::vector<std::uint32_t> devices;
  };

  static const Remembered* find(const Remembrance& set,
                                const MeetingActivityProcessIdentity& identity);
  static void insert(Remembrance& set, const MeetingActivityProcessIdentity& identity);
  static void erase(Remembrance& set, const MeetingActivityProcessIdentity& identity);

  std::optional<MeetingActivityInvitation> reset();
  void enterQuarantine();
  bool takePlausible(const MeetingActivityRead& read);
  std::size_t trackedCount() const;
  void rearm(std::uint64_t now);
  std::optional<MeetingActivityInvitation> decide(
      std::uint64_t now, const std::set<MeetingActivitySourceKind>& disabled);
  bool startedInput(const Seen& process) const;

  // Three readings' room handed round by swaps, so none is copied: this
  // one, the one before it (kept between calls) and the one before that,
  // whose room the next reading fills.
  Reading current_;
  Reading previous_;
  Reading old_;
  bool hasPrevious_ = false;
  std::vector<std::uint32_t> devices_;  // scratch for the device check
  std::optional<std::pair<MeetingActivityProcessSample, std::uint64_t>> candidate_;
  Remembrance consumed_;
  Remembrance rearmedAbsent_;
  std::optional<std::uint64_t> last_;
  bool overflowQuarantined_ = false;
  std::optional<std::uint64_t> overflowIdleSince_;
};

}  // namespace norvale
