#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/BridgeValues.h"

namespace norvale {

struct CalendarList;

// Format rules of the calendar's service data: the readers of single values
// (ids, dates, texts, the authorization page, meeting links) and the checks
// that turn the calendar and event list replies into the records the
// calendar publishes. The list checks are all or nothing: one bad field
// throws CalendarFailure(invalidResponse) and nothing partial is returned.
// Pure; any thread. Service date-times are read with BridgeValues::date.
class CalendarWire {
 public:
  CalendarWire() = delete;

  using Date = BridgeValues::Date;

  // The hosts links are compared against.
  static constexpr std::string_view kGoogleAccountsHost = "accounts.google.com";
  static constexpr std::string_view kGoogleMeetHost = "meet.google.com";
  static constexpr std::string_view kTeamsWorkHost = "teams.microsoft.com";
  static constexpr std::string_view kTeamsPersonalHost = "teams.live.com";
  static constexpr std::string_view kZoomHost = "zoom.us";

  // The text when it is a UUID written exactly in canonical lower case.
  static std::optional<std::string> uuid(const nlohmann::json* value);
  static std::optional<std::string> uuid(const nlohmann::json& value) { return uuid(&value); }
  // `date` in whole seconds of UTC with "Z", as the service's queries take it.
  static std::string write(Date date);
  // A real Gregorian day written "yyyy-MM-dd" in ASCII digits.
  static std::optional<std::string> dateOnly(const nlohmann::json* value);
  // A text of at most `maximum` Unicode scalars, unchanged.
  static std::optional<std::string> text(const nlohmann::json* value, std::size_t maximum);
  // Only the Google authorization page over https, without port, user,
  // password or fragment; the query is kept.
  static std::optional<std::string> authorizationURL(const nlohmann::json* value);
  // Only https links to the three meeting services (Zoom's subdomains
  // included), on the default port, without user, password or fragment.
  static std::optional<std::string> meetingURL(const nlohmann::json* value);
  // "MEET", "TEAMS" or "ZOOM" for a link meetingURL accepted.
  static std::optional<std::string> meetingProvider(std::string_view url);
  // Whether an event record has not ended at `now`: an all-day event until
  // its (exclusive) end day begins in its own zone, a timed one until its end.
  static bool hasNotEnded(const nlohmann::json& event, Date now);
  // The reply of one connector's calendar list.
  static CalendarList calendars(const nlohmann::json& reply, std::string_view connector);
  // The reply of the event list: one page, at most 1000 events. The records
  // are made of the reply's own members, renamed where they stand: the
  // reply is used up, also when the check throws.
  static nlohmann::json events(nlohmann::json&& reply, std::string_view connector);
  // The same on a copy of the reply.
  static nlohmann::json events(const nlohmann::json& reply, std::string_view connector);
};

}  // namespace norvale
