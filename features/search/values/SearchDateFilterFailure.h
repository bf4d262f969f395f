#pragma once

#include <exception>

namespace norvale {

// A date range that cannot be applied: a day that does not exist, days in
// the wrong order, or an instant or year out of range. Carries no text; the
// search shows its own rejection message.
class SearchDateFilterFailure : public std::exception {
 public:
  const char* what() const noexcept override { return "SEARCH_DATE_INVALID"; }
};

}  // namespace norvale
