#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// Why a transcript page, the transcript window or a correction was refused.
// An ordinary error value: the user never sees its case names, only the
// correction's own notices.
class TranscriptAuthoringFailure : public std::exception {
 public:
  enum class Kind {
    // A reply of the service, or a page built from one, breaks a rule.
    invalidResponse,
    // A text, a page or the panel state would exceed its bound.
    tooLarge,
    // The selection or input cannot form the requested edit.
    invalidEdit,
    // Rows not final, pages of different revisions, or the owner moved on.
    stale,
  };

  explicit TranscriptAuthoringFailure(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  // The case name ("invalidResponse" ...), for logs and test output.
  std::string_view name() const noexcept;
  const char* what() const noexcept override { return name().data(); }
  bool operator==(const TranscriptAuthoringFailure& other) const noexcept {
    return kind_ == other.kind_;
  }

 private:
  Kind kind_;
};

}  // namespace norvale
