#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// The one error of the summary template side: a reply or choice out of
// format (`invalid`), work overtaken by a newer read, epoch or selection
// (`stale`), a template the service refused or could not give (`unavailable`)
// and a template whose version moved on (`changed`). An immutable value; any
// thread.
class SummaryTemplateFailure : public std::exception {
 public:
  enum class Kind { invalid, stale, unavailable, changed };

  explicit SummaryTemplateFailure(Kind kind) noexcept : kind_(kind) {}

  Kind kind() const noexcept { return kind_; }
  // The case name: "invalid", "stale", ...
  static std::string_view rawValue(Kind kind) noexcept;
  const char* what() const noexcept override;

  bool operator==(const SummaryTemplateFailure& other) const noexcept {
    return kind_ == other.kind_;
  }

 private:
  Kind kind_;
};

}  // namespace norvale
