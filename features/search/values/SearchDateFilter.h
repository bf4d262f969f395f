#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "features/search/values/SearchDatePreset.h"

namespace norvale {

// The date range of a note search: a first and a last calendar day, both
// optional ("YYYY-MM-DD" or empty), read in a named time zone, with the two
// UTC instants that bound the range on the wire. Days are proleptic
// Gregorian; a day starts at its first valid local time (a skipped midnight
// starts it at the next valid time) and ends one second before the next
// day's start. A zone ICU does not know is read as "Asia/Tokyo".
// An immutable value; any thread.
class SearchDateFilter {
 public:
  // True for the empty string (no bound) and for "YYYY-MM-DD" in ASCII
  // digits naming a real Gregorian day in the years 1 to 9999. Pure;
  // callable from any thread.
  static bool validDay(std::string_view day);

  // Both days empty, no UTC bounds, in the zone `timeZoneID`.
  static SearchDateFilter unbounded(std::string timeZoneID);

  // The range from `fromDay` to `toDay` (inclusive; either may be empty) in
  // the zone `timeZoneID`. Throws SearchDateFilterFailure for a day
  // validDay() refuses, a last day before the first, or a day that has no
  // start in the zone.
  static SearchDateFilter make(std::string_view fromDay, std::string_view toDay,
                               std::string_view timeZoneID);
  // The preset's range ending on the local day of `nowSeconds` (since 1970,
  // finite and below 10^12 in magnitude). Throws SearchDateFilterFailure.
  static SearchDateFilter resolvePreset(SearchDatePreset preset, double nowSeconds,
                                        std::string_view timeZoneID);

  const std::string& fromDay() const { return fromDay_; }
  const std::string& toDay() const { return toDay_; }
  const std::string& timeZoneID() const { return timeZoneID_; }
  const std::optional<std::string>& fromUTC() const { return fromUTC_; }
  const std::optional<std::string>& toUTC() const { return toUTC_; }

  // {"fromDay", "toDay", "timeZoneID"}: the page never sees the UTC bounds.
  nlohmann::json projection() const;

  bool operator==(const SearchDateFilter&) const = default;

 private:
  SearchDateFilter() = default;

  std::string fromDay_;
  std::string toDay_;
  std::string timeZoneID_;
  std::optional<std::string> fromUTC_;
  std::optional<std::string> toUTC_;
};

}  // namespace norvale
