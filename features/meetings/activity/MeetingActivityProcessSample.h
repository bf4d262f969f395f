#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/meetings/activity/MeetingActivitySourceKind.h"

namespace norvale {

// What the detection remembers a process by: a new audio object or pid is a
// new process. Views the sample's bundle; orders by object first.
struct MeetingActivityProcessIdentity {
  std::uint32_t object = 0;
  std::uint32_t pid = 0;
  std::string_view bundle;

  auto operator<=>(const MeetingActivityProcessIdentity&) const = default;
  bool operator==(const MeetingActivityProcessIdentity&) const = default;
};

// One audio client of a recognised meeting application, as one reading of
// the sound server saw it. Plain value; any thread.
struct MeetingActivityProcessSample {
  std::uint32_t object = 0;  // the audio object of the process, never 0 when plausible
  std::uint32_t pid = 0;
  std::string bundle;
  bool input = false;                        // it records
  bool output = false;                       // it plays
  std::vector<std::uint32_t> inputDevices;   // ascending
  std::vector<std::uint32_t> outputDevices;  // ascending

  MeetingActivityProcessIdentity identity() const { return {object, pid, bundle}; }
  std::optional<MeetingActivitySourceKind> source() const { return meetingActivitySource(bundle); }

  bool operator==(const MeetingActivityProcessSample&) const = default;
};

// One complete reading of the audio activity of applications.
struct MeetingActivityRead {
  // The clients whose application is a recognised meeting application.
  std::vector<MeetingActivityProcessSample> processes;
  // Some other application (not this one) records.
  bool unrecognizedInputActive = false;
};

}  // namespace norvale
