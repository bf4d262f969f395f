#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// One search hit as the native side keeps it. `id` is made on the device for
// this hit of this page; `matchStart` ... `matchEnd` (exclusive) count
// Unicode scalars of `snippet`. An immutable value; any thread.
struct SearchResult {
  std::string id;
  std::string meetingID;
  std::string sourceKind;  // "TITLE", "RAW", "ENHANCED" or "TRANSCRIPT"
  std::string sourceID;
  std::string title;
  std::string snippet;
  std::optional<std::string> occurredAt;
  std::int64_t revision = 1;
  std::int64_t matchStart = 0;
  std::int64_t matchEnd = 1;

  // {"id", "title", "snippet", "sourceKind", "occurredAt" (or null),
  // "occurredCaption" (or null), "matchStart", "matchEnd"}: the note, source
  // and revision stay native. The caption is the date as list rows show
  // theirs: in the meeting's own zone `meetingTimeZone` (untrusted, as the
  // service sent it), Tokyo's when it is not known.
  nlohmann::json projection(const std::optional<std::string>& meetingTimeZone) const;

  bool operator==(const SearchResult&) const = default;
};

}  // namespace norvale
