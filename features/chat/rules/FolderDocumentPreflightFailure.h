#pragma once

#include <exception>

namespace norvale {

// The folder documents chosen for a question could not be confirmed as
// readable and available just before it was sent. Carries no text: the chat
// says what the user sees.
class FolderDocumentPreflightFailure : public std::exception {
 public:
  enum class Kind { unavailable };
  explicit FolderDocumentPreflightFailure(Kind kind = Kind::unavailable) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;
  bool operator==(const FolderDocumentPreflightFailure& other) const noexcept {
    return kind_ == other.kind_;
  }

 private:
  Kind kind_;
};

}  // namespace norvale
