#include "features/meetings/activity/MeetingActivitySourceKind.h"

namespace norvale {

std::string_view rawValue(MeetingActivitySourceKind kind) {
  switch (kind) {
    case MeetingActivitySourceKind::zoom:
      return "ZOOM";
    case MeetingActivitySourceKind::teams:
      return "TEAMS";
    case MeetingActivitySourceKind::browser:
      return "BROWSER";
  }
  return {};
}

std::optional<MeetingActivitySourceKind> meetingActivitySourceKind(std::string_view raw) {
  for (MeetingActivitySourceKind kind : kMeetingActivitySourceKinds) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

std::string_view label(MeetingActivitySourceKind kind) {
  switch (kind) {
    case MeetingActivitySourceKind::zoom:
      return "Zoom";
    case MeetingActivitySourceKind::teams:
      return "Microsoft Teams";
    case MeetingActivitySourceKind::browser:
      return "ブラウザー";
  }
  return {};
}

std::optional<MeetingActivitySourceKind> meetingActivitySource(std::string_view bundle) {
  if (bundle == "us.zoom.xos") return MeetingActivitySourceKind::zoom;
  if (bundle == "com.microsoft.teams2") return MeetingActivitySourceKind::teams;
  // The last three are the Linux browsers the binary table names.
  constexpr std::string_view browsers[] = {
      "com.apple.Safari",         "com.google.Chrome",
      "com.google.Chrome.helper", "com.google.Chrome.helper.renderer",
      "com.microsoft.edgemac",    "org.mozilla.firefox",
      "org.chromium.Chromium",    "com.brave.Browser",
      "com.vivaldi.Vivaldi"};
  for (std::string_view browser : browsers) {
    if (bundle == browser) return MeetingActivitySourceKind::browser;
  }
  return std::nullopt;
}

}  // namespace norvale
