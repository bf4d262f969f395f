/*
 * Reduces a binary's path to its file name and looks that up in a fixed table where several names
 * can share one identifier; a separate check tells which identifiers count for the microphone
 * choice.
 */
#include "platform/audio/MeetingApplications.h"

#include <array>
#include <utility>

namespace norvale::MeetingApplications {

namespace {

// Binary file name → identifier. Browsers count as meeting applications for
// meeting detection, but not for the microphone choice.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTable = {{
    {"zoom", zoom},
    {"zoom.real", zoom},
    {"ZoomLauncher", zoom},
    {"teams-for-linux", teams},
    {"teams", teams},
    {"firefox", "org.mozilla.firefox"},
    {"firefox-esr", "org.mozilla.firefox"},
    {"firefox-bin", "org.mozilla.firefox"},
    {"chromium", "org.chromium.Chromium"},
    {"chromium-browser", "org.chromium.Chromium"},
    {"chrome", "com.google.Chrome"},
    {"google-chrome", "com.google.Chrome"},
    {"google-chrome-stable", "com.google.Chrome"},
    {"msedge", "com.microsoft.edgemac"},
    {"microsoft-edge", "com.microsoft.edgemac"},
    {"brave", "com.brave.Browser"},
    {"vivaldi-bin", "com.vivaldi.Vivaldi"},
}};

}  // namespace

// The result views string literals, so it stays valid after the argument's storage is gone.
std::optional<std::string_view> identifierForBinary(std::string_view binary) noexcept {
  // Without a slash the whole string is the name; a trailing slash leaves an empty one, which
  // matches no row.
  if (auto slash = binary.rfind('/'); slash != std::string_view::npos)
    binary.remove_prefix(slash + 1);
  for (const auto& [name, identifier] : kTable)
    if (name == binary) return identifier;
  return std::nullopt;
}

// Takes an identifier, not a binary name; the table's browser identifiers give false.
bool isKnownMeetingApplication(std::string_view identifier) noexcept {
  return identifier == zoom || identifier == teams;
}

}  // namespace norvale::MeetingApplications
