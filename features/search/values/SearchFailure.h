#pragma once

#include <exception>

namespace norvale {

// A search reply off its shape. Carries no text: whoever catches it shows
// its own message.
class SearchFailure : public std::exception {
 public:
  const char* what() const noexcept override { return "SEARCH_RESPONSE_INVALID"; }
};

}  // namespace norvale
