/*
 * Answers time zone questions by building an ICU zone from the identifier for each call. local()
 * shifts an instant by the zone's offset, and day() cuts that wall time down to its date. No zone
 * is kept between calls, so callers with many lookups should remember the answers.
 */
#include "features/calendar/rules/CalendarTimeZone.h"

#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include <memory>

namespace norvale {

namespace {

std::unique_ptr<icu::TimeZone> zone(std::string_view identifier) {
  // The length limit also keeps the cast to int32_t below in range.
  if (identifier.empty() || identifier.size() > 200) return nullptr;
  std::unique_ptr<icu::TimeZone> made(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
      icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())))));
  if (!made) return nullptr;
  icu::UnicodeString id;
  made->getID(id);
  // ICU answers an unrecognised identifier with its unknown zone, which has offset zero, and not
  // with null. Without this check a misspelled name would pass as UTC.
  if (id == UNICODE_STRING_SIMPLE(UCAL_UNKNOWN_ZONE_ID)) return nullptr;
  return made;
}

}  // namespace

bool CalendarTimeZone::known(std::string_view identifier) {
  return identifier == "UTC" || zone(identifier) != nullptr;
}

std::optional<std::chrono::local_seconds> CalendarTimeZone::local(std::chrono::sys_seconds instant,
                                                                  std::string_view identifier) {
  const std::unique_ptr<icu::TimeZone> found = zone(identifier);
  if (!found) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0;
  int32_t daylight = 0;
  const UDate milliseconds = static_cast<UDate>(instant.time_since_epoch().count()) * 1000.0;
  // `false` says that the time given is UTC, not wall time. Both offsets come back in
  // milliseconds: nine hours ahead without daylight saving is 32,400,000 and 0, thus 32,400
  // seconds.
  found->getOffset(milliseconds, false, raw, daylight, status);
  if (U_FAILURE(status)) return std::nullopt;
  return std::chrono::local_seconds(instant.time_since_epoch() +
                                    std::chrono::seconds((raw + daylight) / 1000));
}

std::optional<std::chrono::year_month_day> CalendarTimeZone::day(std::chrono::sys_seconds instant,
                                                                 std::string_view identifier) {
  const auto wall = local(instant, identifier);
  if (!wall) return std::nullopt;
  // floor, not truncation: one second before 1970 belongs to 1969-12-31.
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(*wall));
}

}  // namespace norvale
