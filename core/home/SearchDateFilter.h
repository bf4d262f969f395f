#pragma once

#include <string_view>

namespace norvale {

// The date range of a note search. So far: the rule for the day strings the
// shell page sends.
class SearchDateFilter {
 public:
  // True for the empty string (no bound) and for "YYYY-MM-DD" in ASCII
  // digits naming a real Gregorian day in the years 1 to 9999. Pure;
  // callable from any thread.
  static bool validDay(std::string_view day);
};

}  // namespace norvale
