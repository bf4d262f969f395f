#pragma once

#include <exception>
#include <string_view>

namespace norvale {

// Why a folder-document operation failed. The session layer throws only
// `invalidResponse` (a folder-document reply over its size limit); the folder
// documents feature throws the others.
class FolderFilesFailure : public std::exception {
 public:
  enum class Kind { invalidResponse, contextChanged, invalidDraft, downloadUnconfirmed };

  explicit FolderFilesFailure(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;
  bool operator==(const FolderFilesFailure& other) const noexcept { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale
