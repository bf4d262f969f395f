#pragma once

#include <exception>

namespace norvale {

// Why an export of the diagnostic report failed: the report, the file name or
// the home location is not acceptable (`invalid`), or a file-system step
// failed or found something it did not expect (`io`).
class LocalDiagnosticExportFailure : public std::exception {
 public:
  enum class Kind { invalid, io };
  explicit LocalDiagnosticExportFailure(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  const char* what() const noexcept override {
    return kind_ == Kind::invalid ? "diagnostic export: invalid" : "diagnostic export: io";
  }

 private:
  Kind kind_;
};

}  // namespace norvale
