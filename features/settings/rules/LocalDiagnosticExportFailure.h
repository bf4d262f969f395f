#pragma once

#include <exception>
#include <string>
#include <utility>

namespace norvale {

// Why an export of the diagnostic report failed: the report, the file name or
// the home location is not acceptable (`invalid`), or a file-system step
// failed or found something it did not expect (`io`). `reason` is the
// sentence for the user on which folder or step failed; "" when there is
// nothing the user could act on.
class LocalDiagnosticExportFailure : public std::exception {
 public:
  enum class Kind { invalid, io };
  explicit LocalDiagnosticExportFailure(Kind kind, std::string reason = {})
      : kind_(kind), reason_(std::move(reason)) {}
  Kind kind() const { return kind_; }
  const std::string& reason() const { return reason_; }
  const char* what() const noexcept override {
    return kind_ == Kind::invalid ? "diagnostic export: invalid" : "diagnostic export: io";
  }

 private:
  Kind kind_;
  std::string reason_;
};

}  // namespace norvale
