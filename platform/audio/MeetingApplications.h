#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// The one table that maps the Linux binaries of meeting applications (the
// last path component of application.process.binary) to the application
// identifiers the rest of the system names them by. Pure; any thread.
namespace MeetingApplications {

// This application's own identifier.
inline constexpr std::string_view ownIdentifier = "jp.quorel.foundation";
inline constexpr std::string_view zoom = "us.zoom.xos";
inline constexpr std::string_view teams = "com.microsoft.teams2";

// The identifier of a binary, when it is a known meeting application or web
// browser; exact, case-sensitive match of the binary's file name.
std::optional<std::string_view> identifierForBinary(std::string_view binary) noexcept;

// True for the applications whose microphone the automatic choice follows.
bool isKnownMeetingApplication(std::string_view identifier) noexcept;

}  // namespace MeetingApplications
}  // namespace norvale
