/*
 * Compares each reading of audio activity with the one before it and decides whether a recording
 * has just begun that is worth an offer. A call to observe passes through fixed stages: continuity
 * of time, plausibility of the reading, quarantine, re-arming of earlier offers, and then the
 * decision. A start becomes a candidate first and an offer only when a later reading confirms it.
 * The readings live in three buffers that are swapped, while the lists of consumed and re-armed
 * processes stay sorted by identity because every lookup in them is a binary search.
 */
#include "features/meetings/activity/MeetingActivityInvitationPolicy.h"

#include <algorithm>
#include <span>

#include "base/crypto/CryptoError.h"

namespace norvale {

namespace {

// More than one device: at most `maxDevices`, none 0, none twice. A few are
// compared pairwise; more are sorted in `scratch`.
bool plausibleDeviceList(const std::vector<std::uint32_t>& devices,
                         std::vector<std::uint32_t>& scratch) {
  // The size limit comes first, so that a huge list is neither scanned nor copied. Up to 16
  // devices the pairwise check needs at most 16 * 15 / 2 = 120 comparisons and no copy.
  if (devices.size() > MeetingActivityInvitationPolicy::maxDevices) return false;
  if (std::find(devices.begin(), devices.end(), 0u) != devices.end()) return false;
  if (devices.size() <= 16) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      for (std::size_t j = i + 1; j < devices.size(); ++j)
        if (devices[i] == devices[j]) return false;
    }
    return true;
  }
  // Sorting happens in a copy because the order of the sample's own list matters later: device
  // lists are compared element by element. Assigning to the scratch vector reuses its room.
  scratch.assign(devices.begin(), devices.end());
  std::sort(scratch.begin(), scratch.end());
  return std::adjacent_find(scratch.begin(), scratch.end()) == scratch.end();
}

// None or one device (nearly every sample) is checked here.
inline bool plausibleDevices(const std::vector<std::uint32_t>& devices,
                             std::vector<std::uint32_t>& scratch) {
  if (devices.size() <= 1) return devices.empty() || devices.front() != 0;
  return plausibleDeviceList(devices, scratch);
}

// The entry of an identity-sorted vector with that identity, or null.
template <typename Entry>
const Entry* findIn(const std::vector<Entry>& sorted,
                    const MeetingActivityProcessIdentity& identity) {
  // The vector must be sorted by identity, or the search misses entries. The returned pointer is
  // good only until the vector changes.
  auto at = std::lower_bound(
      sorted.begin(), sorted.end(), identity,
      [](const Entry& entry, const auto& wanted) { return entry.identity < wanted; });
  return at != sorted.end() && at->identity == identity ? &*at : nullptr;
}

// With both ends given, std::equal also compares the lengths, so a device added or removed makes
// the lists differ. So does a different order.
bool equal(std::span<const std::uint32_t> kept, const std::vector<std::uint32_t>& now) {
  return std::equal(kept.begin(), kept.end(), now.begin(), now.end());
}

}  // namespace

const MeetingActivityInvitationPolicy::Remembered* MeetingActivityInvitationPolicy::find(
    const Remembrance& set, const MeetingActivityProcessIdentity& identity) {
  return findIn(set, identity);
}

void MeetingActivityInvitationPolicy::insert(Remembrance& set,
                                             const MeetingActivityProcessIdentity& identity) {
  auto at = std::lower_bound(
      set.begin(), set.end(), identity,
      [](const Remembered& entry, const auto& wanted) { return entry.identity < wanted; });
  // An identity already in the set keeps its entry, including its idle time. Inserting at the
  // lower bound keeps the vector sorted.
  if (at == set.end() || at->identity != identity) set.insert(at, Remembered{identity, {}});
}

void MeetingActivityInvitationPolicy::erase(Remembrance& set,
                                            const MeetingActivityProcessIdentity& identity) {
  auto at = std::lower_bound(
      set.begin(), set.end(), identity,
      [](const Remembered& entry, const auto& wanted) { return entry.identity < wanted; });
  if (at != set.end() && at->identity == identity) set.erase(at);
}

bool MeetingActivityInvitationPolicy::consumed(
    const MeetingActivityProcessIdentity& identity) const {
  return find(consumed_, identity) != nullptr;
}

std::optional<MeetingActivityInvitation> MeetingActivityInvitationPolicy::reset() {
  // A quarantine survives a reset, but its quiet time has to start again. Because the last time is
  // cleared too, the next reading is not measured against the one that failed and counts as a
  // first one.
  suspend();
  return std::nullopt;
}

void MeetingActivityInvitationPolicy::suspend() {
  // The old reading stays in its buffer but is ignored while this is false; its room is used
  // again.
  hasPrevious_ = false;
  last_.reset();
  candidate_.reset();
  overflowIdleSince_.reset();
  // Nobody watched during the pause, so it must not count as silence. If the idle time stayed, a
  // process quiet since 3 s and next seen at 60 s would be re-armed at once.
  for (Remembered& entry : consumed_) entry.idleSince.reset();
}

void MeetingActivityInvitationPolicy::enterQuarantine() {
  overflowQuarantined_ = true;
  overflowIdleSince_.reset();
  hasPrevious_ = false;
  candidate_.reset();
  // Dropping both lists frees the tracked identities that caused the overflow. The time of the
  // last reading stays, so the gap check goes on during the quarantine.
  consumed_.clear();
  rearmedAbsent_.clear();
}

// Checks the reading and takes it into `current_`, in identity order
// (object first, so a repeated object sits next to itself).
bool MeetingActivityInvitationPolicy::takePlausible(const MeetingActivityRead& read) {
  // When this returns false, the buffer may hold part of a reading. That does no harm as long as
  // the caller resets, because the next call clears it before use.
  std::vector<Seen>& processes = current_.processes;
  std::vector<std::uint32_t>& devices = current_.devices;
  processes.clear();
  devices.clear();
  if (read.processes.size() > maxProcesses) return false;
  bool ordered = true;
  for (const MeetingActivityProcessSample& sample : read.processes) {
    if (sample.object == 0) return false;
    if (sample.pid == 0 || sample.pid > 2'147'483'647u) return false;
    const std::optional<MeetingActivityBundle> known =
        recognisedMeetingActivityBundle(sample.bundle);
    if (!known) return false;
    if (!plausibleDevices(sample.inputDevices, devices_) ||
        !plausibleDevices(sample.outputDevices, devices_))
      return false;
    // A process that records must name exactly one input device; none is as implausible as two.
    if (sample.input && sample.inputDevices.size() != 1) return false;
    Seen& seen = processes.emplace_back();
    // The bundle comes from the table and not from the sample, because the identity outlives the
    // reading in the stored lists.
    seen.identity = {sample.object, sample.pid, known->bundle};
    // This points into the caller's reading and dangles after observe returns. Code that looks at
    // an older reading must use the copied flags and device ranges instead.
    seen.sample = &sample;
    seen.input = sample.input;
    seen.output = sample.output;
    // The ranges are indexes and not pointers, since the shared list may move as it grows. A first
    // process with input {7} and output {3} gets inputs from 0, outputs from 1 and end 2.
    seen.inputDevices = static_cast<std::uint32_t>(devices.size());
    for (std::uint32_t device : sample.inputDevices) devices.push_back(device);
    seen.outputDevices = static_cast<std::uint32_t>(devices.size());
    for (std::uint32_t device : sample.outputDevices) devices.push_back(device);
    seen.end = static_cast<std::uint32_t>(devices.size());
    if (processes.size() > 1) {
      const Seen& before = processes[processes.size() - 2];
      if (before.identity.object == sample.object) return false;
      ordered = ordered && before.identity < seen.identity;
    }
  }
  // The sound server lists its clients in order, so this is mostly skipped.
  if (ordered) return true;
  std::sort(processes.begin(), processes.end(),
            [](const Seen& a, const Seen& b) { return a.identity < b.identity; });
  // One object under two pids gives two different identities, so the comparison here is by object
  // alone.
  return std::adjacent_find(processes.begin(), processes.end(), [](const auto& a, const auto& b) {
           return a.identity.object == b.identity.object;
         }) == processes.end();
}

// Processes present now, plus those consumed or re-armed while away.
std::size_t MeetingActivityInvitationPolicy::trackedCount() const {
  // Walks both sorted lists side by side, so an identity in both is counted once, and adds those
  // the reading does not show. With 256 processes present and one other consumed, the result is
  // 257.
  std::size_t count = current_.processes.size();
  auto c = consumed_.begin();
  auto r = rearmedAbsent_.begin();
  while (c != consumed_.end() || r != rearmedAbsent_.end()) {
    MeetingActivityProcessIdentity next;
    if (r == rearmedAbsent_.end() || (c != consumed_.end() && c->identity < r->identity)) {
      next = (c++)->identity;
    } else if (c == consumed_.end() || r->identity < c->identity) {
      next = (r++)->identity;
    } else {
      next = (c++)->identity;
      ++r;
    }
    if (findIn(current_.processes, next) == nullptr) ++count;
  }
  return count;
}

// Consumed entries that stay are moved forward over those that go, which keeps the order. Silence
// counts from the first quiet reading: quiet since 3 s, a process is still consumed at 7.9 s and
// free at 8 s. The full time must be seen by a quiet reading; sound in the reading at 8 s clears
// the idle time instead.
void MeetingActivityInvitationPolicy::rearm(std::uint64_t now) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < consumed_.size(); ++i) {
    Remembered& entry = consumed_[i];
    const Seen* present = findIn(current_.processes, entry.identity);
    bool keep = true;
    if (present && (present->input || present->output)) {
      entry.idleSince.reset();
    } else if (!entry.idleSince) {
      entry.idleSince = now;
    } else if (now >= *entry.idleSince && now - *entry.idleSince >= rearmIdle) {
      keep = false;
      // A process that is present will be found in the previous reading when it starts. An absent
      // one will not, so this note lets startedInput recognise its return.
      if (present == nullptr) insert(rearmedAbsent_, entry.identity);
    }
    if (keep) consumed_[kept++] = entry;
  }
  consumed_.resize(kept);
}

bool MeetingActivityInvitationPolicy::startedInput(const Seen& process) const {
  const MeetingActivityProcessSample& sample = *process.sample;
  if (const Seen* before = findIn(old_.processes, process.identity)) {
    const std::span<const std::uint32_t> devices(old_.devices);
    // Input already running unnoticed, or a device change, is no start.
    if (before->input) return false;
    // An empty range means that no device was known before, so there is nothing to compare. An
    // idle process without input devices that now records on device 7 passes.
    if (before->outputDevices > before->inputDevices &&
        !equal(devices.subspan(before->inputDevices, before->outputDevices - before->inputDevices),
               sample.inputDevices))
      return false;
    if (before->end > before->outputDevices &&
        !equal(devices.subspan(before->outputDevices, before->end - before->outputDevices),
               sample.outputDevices))
      return false;
    return true;
  }
  // For a re-armed process that was away, it does not matter whether another one was recording. An
  // unknown process counts as a start only if nothing in the previous reading recorded; otherwise
  // the recording may just have passed from one process to another.
  if (find(rearmedAbsent_, process.identity)) return true;
  return std::none_of(old_.processes.begin(), old_.processes.end(),
                      [](const Seen& old) { return old.input; });
}

std::optional<MeetingActivityInvitation> MeetingActivityInvitationPolicy::observe(
    const std::optional<MeetingActivityRead>& read, std::uint64_t now,
    const std::set<MeetingActivitySourceKind>& disabled) {
  // Continuity: a failed reading, a clock going back or a long gap means
  // nothing is known about what happened meanwhile.
  const std::optional<std::uint64_t> stored = last_;
  // Stored before the checks, because the early returns below must leave it up to date; reset
  // clears it again.
  last_ = now;
  if (!read) return reset();
  // The backward check must come first, as the unsigned subtraction would wrap. A gap of exactly 3
  // s is still accepted.
  if (stored && (now < *stored || now - *stored > maxGap)) return reset();
  if (!takePlausible(*read)) return reset();

  bool activity = read->unrecognizedInputActive;
  for (const Seen& process : current_.processes)
    activity = activity || process.input || process.output;

  if (overflowQuarantined_) {
    if (activity) {
      overflowIdleSince_.reset();
      return std::nullopt;
    }
    if (!overflowIdleSince_) {
      overflowIdleSince_ = now;
      return std::nullopt;
    }
    // The first quiet reading only sets the start, so ending the quarantine takes at least two
    // quiet readings, 5 s or more apart.
    if (now < *overflowIdleSince_ || now - *overflowIdleSince_ < quarantineIdle)
      return std::nullopt;
    overflowQuarantined_ = false;
    overflowIdleSince_.reset();
    // The quiet reading becomes the previous one, so a recording in the very next reading can
    // already be a start.
    std::swap(previous_, current_);
    hasPrevious_ = true;
    return std::nullopt;
  }

  // Checked before the lists change. The steps below add only identities that are already in this
  // count, so the two lists cannot outgrow the limit.
  if (trackedCount() > maxTrackedIdentities) {
    enterQuarantine();
    if (!activity) overflowIdleSince_ = now;
    return std::nullopt;
  }

  rearm(now);

  std::optional<MeetingActivityInvitation> offer;
  if (hasPrevious_) {
    // The decision reads the previous reading from old_, and its room is handed on by the swap at
    // the end. Without this swap startedInput would look at a reading that is one step too old.
    std::swap(old_, previous_);
    offer = decide(now, disabled);
  } else {
    // An application already recording when observation begins is not
    // offered for that use.
    for (const Seen& process : current_.processes) {
      if (process.input) insert(consumed_, process.identity);
    }
  }
  // This reading is the one the next is compared with.
  std::swap(previous_, current_);
  hasPrevious_ = true;
  return offer;
}

// This reading against the one before it (`old_`).
std::optional<MeetingActivityInvitation> MeetingActivityInvitationPolicy::decide(
    std::uint64_t now, const std::set<MeetingActivitySourceKind>& disabled) {
  const Seen* recording = nullptr;
  std::size_t recordingCount = 0;
  for (const Seen& process : current_.processes) {
    if (process.input) {
      recording = &process;
      ++recordingCount;
    }
  }
  // With two recorders it is unclear which one to offer, and with none there is nothing to
  // confirm. Either way a waiting candidate is lost.
  if (recordingCount != 1) {
    candidate_.reset();
    return std::nullopt;
  }
  const MeetingActivityProcessSample& s = *recording->sample;
  const MeetingActivityProcessIdentity identity = recording->identity;
  // Relies on takePlausible, which refuses a reading with an unrecognised bundle.
  const MeetingActivitySourceKind kind = *s.source();
  if (disabled.contains(kind) || consumed(identity)) {
    candidate_.reset();
    return std::nullopt;
  }

  if (candidate_) {
    const auto& [c, since] = *candidate_;
    // The candidate holds its own copy of the sample, so comparing it with a later reading is
    // valid. A mismatch falls through to the start check, where the same process on another device
    // fails, because it was already recording.
    if (c.identity() == identity && c.inputDevices == s.inputDevices &&
        c.outputDevices == s.outputDevices && now >= since) {
      if (now - since < confirmation) return std::nullopt;
      std::optional<crypto::UUID> token;
      try {
        token = crypto::UUID::random();
      } catch (const crypto::CryptoError&) {
        // Without a token there is no offer to accept; try again next reading.
        return std::nullopt;
      }
      // The state changes only once the token exists, so a failure above leaves the candidate
      // ready for the next reading.
      candidate_.reset();
      insert(consumed_, identity);
      return MeetingActivityInvitation{*token, kind, now};
    }
  }

  if (!startedInput(*recording)) {
    candidate_.reset();
    return std::nullopt;
  }
  // The note is used up by this start. If the candidate is lost later, the process is judged like
  // any other.
  erase(rearmedAbsent_, identity);
  candidate_.emplace(s, now);
  return std::nullopt;
}

}  // namespace norvale
