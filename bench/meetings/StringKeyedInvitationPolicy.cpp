/*
 * Turns successive audio readings into meeting offers, one at most for each observe() call. A
 * reading that passes the time and plausibility checks is indexed by a text identity, then goes
 * through quarantine, the re-arming of used identities and the confirmation of a candidate. What
 * is remembered between calls decides the answer, so readings must come in time order. A break in
 * continuity makes the next good reading a new baseline, while identities already used stay used.
 */
#include "bench/meetings/StringKeyedInvitationPolicy.h"

#include <algorithm>
#include <unordered_set>

#include "base/crypto/CryptoError.h"

namespace norvale::bench {

namespace {

// Object 18 with pid 1017 and bundle us.zoom.xos gives "18:1017:us.zoom.xos". A restart under a
// new pid is therefore a new identity. The numbers come first, so a colon in the bundle cannot
// make two samples collide.
std::string identityText(const MeetingActivityProcessSample& sample) {
  std::string text = std::to_string(sample.object);
  text += ':';
  text += std::to_string(sample.pid);
  text += ':';
  text += sample.bundle;
  return text;
}

bool activeAudio(const MeetingActivityProcessSample& sample) {
  return sample.input || sample.output;
}

bool plausibleDevices(const std::vector<std::uint32_t>& devices) {
  if (devices.size() > StringKeyedInvitationPolicy::maxDevices) return false;
  std::unordered_set<std::uint32_t> seen;
  for (std::uint32_t device : devices) {
    if (device == 0 || !seen.insert(device).second) return false;
  }
  return true;
}

}  // namespace

std::optional<MeetingActivityInvitation> StringKeyedInvitationPolicy::reset() {
  suspend();
  return std::nullopt;
}

// consumed_, rearmedAbsent_ and the quarantine flag survive, so a use already offered is not
// offered again after a gap. Idle times start over, since nobody saw what happened meanwhile.
void StringKeyedInvitationPolicy::suspend() {
  previous_.reset();
  last_.reset();
  candidate_.reset();
  overflowIdleSince_.reset();
  idleSince_.clear();
}

// Clearing consumed_ forgets which uses were already offered; observe() makes up for it by
// offering nothing until a full idle spell has passed.
void StringKeyedInvitationPolicy::enterQuarantine() {
  overflowQuarantined_ = true;
  overflowIdleSince_.reset();
  previous_.reset();
  candidate_.reset();
  consumed_.clear();
  rearmedAbsent_.clear();
  idleSince_.clear();
}

// One bad sample rejects the whole reading. observe() relies on this: unique objects make unique
// identities, and source() can be dereferenced.
bool StringKeyedInvitationPolicy::plausible(const MeetingActivityRead& read) {
  if (read.processes.size() > maxProcesses) return false;
  std::unordered_set<std::uint32_t> objects;
  for (const MeetingActivityProcessSample& sample : read.processes) {
    if (sample.object == 0 || !objects.insert(sample.object).second) return false;
    if (sample.pid == 0 || sample.pid > 2'147'483'647u) return false;
    if (!sample.source()) return false;
    if (!plausibleDevices(sample.inputDevices) || !plausibleDevices(sample.outputDevices))
      return false;
    if (sample.input && sample.inputDevices.size() != 1) return false;
  }
  return true;
}

void StringKeyedInvitationPolicy::rearm(const Samples& current, std::uint64_t now) {
  // A copy, because the loop erases from consumed_.
  const std::set<std::string> snapshot = consumed_;
  for (const std::string& identity : snapshot) {
    auto present = current.find(identity);
    if (present != current.end() && activeAudio(present->second)) {
      idleSince_.erase(identity);
      continue;
    }
    auto idle = idleSince_.find(identity);
    if (idle == idleSince_.end()) {
      idleSince_.emplace(identity, now);
    } else if (now >= idle->second && now - idle->second >= rearmIdle) {
      consumed_.erase(identity);
      idleSince_.erase(idle);
      // An absent identity will have no earlier sample to compare with when it returns, so
      // startedInput() needs this note to accept it.
      if (present == current.end()) rearmedAbsent_.insert(identity);
    }
  }
}

bool StringKeyedInvitationPolicy::startedInput(const MeetingActivityProcessSample& sample,
                                               const Samples& old) const {
  auto before = old.find(identityText(sample));
  if (before != old.end()) {
    const MeetingActivityProcessSample& o = before->second;
    // Input already running unnoticed, or a device change, is no start.
    if (o.input) return false;
    // Going from no device to {3} may be a start; going from {3} to {4} is not.
    if (!o.inputDevices.empty() && o.inputDevices != sample.inputDevices) return false;
    if (!o.outputDevices.empty() && o.outputDevices != sample.outputDevices) return false;
    return true;
  }
  if (rearmedAbsent_.contains(identityText(sample))) return true;
  // An unknown identity counts only if nothing was recording before, so a recording that carries
  // on under a new pid is no start.
  return std::none_of(old.begin(), old.end(), [](const auto& entry) { return entry.second.input; });
}

std::optional<MeetingActivityInvitation> StringKeyedInvitationPolicy::observe(
    const std::optional<MeetingActivityRead>& read, std::uint64_t now,
    const std::set<MeetingActivitySourceKind>& disabled) {
  // Continuity: a failed reading, a clock going back or a long gap means
  // nothing is known about what happened meanwhile.
  const std::optional<std::uint64_t> stored = last_;
  last_ = now;
  if (!read) return reset();
  // The backward check comes first, as the unsigned subtraction would wrap.
  if (stored && (now < *stored || now - *stored > maxGap)) return reset();
  if (!plausible(*read)) return reset();

  Samples current;
  bool activity = read->unrecognizedInputActive;
  for (const MeetingActivityProcessSample& sample : read->processes) {
    current.emplace(identityText(sample), sample);
    activity = activity || activeAudio(sample);
  }

  if (overflowQuarantined_) {
    if (activity) {
      overflowIdleSince_.reset();
      return std::nullopt;
    }
    if (!overflowIdleSince_) {
      overflowIdleSince_ = now;
      return std::nullopt;
    }
    if (now < *overflowIdleSince_ || now - *overflowIdleSince_ < quarantineIdle)
      return std::nullopt;
    overflowQuarantined_ = false;
    overflowIdleSince_.reset();
    previous_ = std::move(current);
    return std::nullopt;
  }

  // A union, since one identity can be in several of these sets and must count once.
  std::set<std::string> tracked = consumed_;
  tracked.insert(rearmedAbsent_.begin(), rearmedAbsent_.end());
  for (const auto& entry : current) tracked.insert(entry.first);
  if (tracked.size() > maxTrackedIdentities) {
    enterQuarantine();
    if (!activity) overflowIdleSince_ = now;
    return std::nullopt;
  }

  rearm(current, now);

  // An application already recording when observation begins is not
  // offered for that use.
  std::optional<Samples> old = std::move(previous_);
  // Copied, not moved: `recording` points into `current` below.
  previous_ = current;
  if (!old) {
    for (const auto& [identity, sample] : current) {
      if (sample.input) consumed_.insert(identity);
    }
    return std::nullopt;
  }

  const MeetingActivityProcessSample* recording = nullptr;
  std::size_t recordingCount = 0;
  for (const auto& entry : current) {
    if (entry.second.input) {
      recording = &entry.second;
      ++recordingCount;
    }
  }
  // With two recording, neither is offered. When one stops, the other was already recording in the
  // previous reading, so it is still no start.
  if (recordingCount != 1) {
    candidate_.reset();
    return std::nullopt;
  }
  const MeetingActivityProcessSample& s = *recording;
  const std::string identity = identityText(s);
  const MeetingActivitySourceKind kind = *s.source();
  if (disabled.contains(kind) || consumed_.contains(identity)) {
    candidate_.reset();
    return std::nullopt;
  }

  if (candidate_) {
    const auto& [c, since] = *candidate_;
    if (identityText(c) == identity && c.inputDevices == s.inputDevices &&
        c.outputDevices == s.outputDevices && now >= since) {
      // The candidate keeps its first time, so confirmation is measured from the start of the
      // recording and not from the last reading.
      if (now - since < confirmation) return std::nullopt;
      std::optional<crypto::UUID> token;
      try {
        token = crypto::UUID::random();
      } catch (const crypto::CryptoError&) {
        // Without a token there is no offer to accept; try again next reading.
        return std::nullopt;
      }
      candidate_.reset();
      consumed_.insert(identity);
      return MeetingActivityInvitation{*token, kind, now};
    }
  }

  if (!startedInput(s, *old)) {
    candidate_.reset();
    return std::nullopt;
  }
  // The note serves for one start; from here on previous_ holds the identity.
  rearmedAbsent_.erase(identity);
  candidate_.emplace(s, now);
  return std::nullopt;
}

}  // namespace norvale::bench
