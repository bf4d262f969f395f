#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// The normaliser's refusal of a text whose numbers are not all exact
// non-negative integers up to 2^53 - 1 (or whose size is out of bounds).
// Callers treat it like any other refusal; it is named only so that tests
// and the normaliser's own callers can tell it from a failure of `check`.
class ExactJSONIntegerFailure : public std::exception {
 public:
  enum class Kind {
    invalidNumber,
  };

  explicit ExactJSONIntegerFailure(Kind kind = Kind::invalidNumber) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // "INVALID_NUMBER"
  std::string_view code() const;
  const char* what() const noexcept override;

  bool operator==(const ExactJSONIntegerFailure& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
