#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace norvale {

// The kinds of meeting application recognised by bundle identifier, in
// canonical order.
enum class MeetingActivitySourceKind { zoom, teams, browser };

inline constexpr std::array<MeetingActivitySourceKind, 3> kMeetingActivitySourceKinds = {
    MeetingActivitySourceKind::zoom, MeetingActivitySourceKind::teams,
    MeetingActivitySourceKind::browser};

// "ZOOM", "TEAMS", "BROWSER".
std::string_view rawValue(MeetingActivitySourceKind kind);
// Exactly one of the three raw values, case-sensitive; otherwise nothing.
std::optional<MeetingActivitySourceKind> meetingActivitySourceKind(std::string_view raw);
// "Zoom", "Microsoft Teams", "ブラウザー".
std::string_view label(MeetingActivitySourceKind kind);
// A recognised bundle identifier: the table's own spelling (static storage,
// so it may be kept without a copy) and its kind.
struct MeetingActivityBundle {
  std::string_view bundle;
  MeetingActivitySourceKind kind;
};
// The recognised bundle equal to `bundle`, by exact comparison.
std::optional<MeetingActivityBundle> recognisedMeetingActivityBundle(std::string_view bundle);
// The kind whose bundle identifiers hold `bundle`, by exact comparison.
std::optional<MeetingActivitySourceKind> meetingActivitySource(std::string_view bundle);

}  // namespace norvale
