#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// A local backend budget refused work: a deadline passed, the clock or the
// context did not fit the request, or a bounded list was full.
class LocalBackendAdmissionBudgetFailure : public std::exception {
 public:
  enum class Kind { expired, mismatch, capacity };

  explicit LocalBackendAdmissionBudgetFailure(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // "EXPIRED", "MISMATCH", "CAPACITY".
  std::string_view code() const;
  const char* what() const noexcept override;

  bool operator==(const LocalBackendAdmissionBudgetFailure& other) const {
    return kind_ == other.kind_;
  }

 private:
  Kind kind_;
};

}  // namespace norvale
