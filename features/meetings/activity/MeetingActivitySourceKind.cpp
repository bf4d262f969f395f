/*
 * Translates meeting application kinds to raw names and display labels, and raw names and bundle
 * identifiers back to kinds. The reverse lookup of raw names goes through rawValue, and the kind
 * of a bundle comes from the single bundle table, so neither spelling is repeated. Input that
 * matches nothing gives nullopt.
 */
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
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn about a kind left out.
  return {};
}

std::optional<MeetingActivitySourceKind> meetingActivitySourceKind(std::string_view raw) {
  for (MeetingActivitySourceKind kind : kMeetingActivitySourceKinds) {
    // A new kind is found here only once it also stands in kMeetingActivitySourceKinds.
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

std::optional<MeetingActivityBundle> recognisedMeetingActivityBundle(std::string_view bundle) {
  using enum MeetingActivitySourceKind;
  // The last three are the Linux browsers the binary table names.
  static constexpr MeetingActivityBundle bundles[] = {
      {"us.zoom.xos", zoom},
      {"com.microsoft.teams2", teams},
      {"com.apple.Safari", browser},
      {"com.google.Chrome", browser},
      {"com.google.Chrome.helper", browser},
      {"com.google.Chrome.helper.renderer", browser},
      {"com.microsoft.edgemac", browser},
      {"org.mozilla.firefox", browser},
      {"org.chromium.Chromium", browser},
      {"com.brave.Browser", browser},
      {"com.vivaldi.Vivaldi", browser}};
  for (const MeetingActivityBundle& known : bundles) {
    // Whole-string equality: com.google.Chrome.helper is found through its own row, not through
    // com.google.Chrome.
    if (bundle == known.bundle) return known;
  }
  return std::nullopt;
}

std::optional<MeetingActivitySourceKind> meetingActivitySource(std::string_view bundle) {
  if (const std::optional<MeetingActivityBundle> known = recognisedMeetingActivityBundle(bundle))
    return known->kind;
  return std::nullopt;
}

}  // namespace norvale
