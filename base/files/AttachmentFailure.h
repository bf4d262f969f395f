#pragma once

#include <exception>

namespace norvale::files {

// Why a chosen file cannot be attached. Carries no text: the feature that
// asked (the chat, the folders' documents) says what the user sees.
class AttachmentFailure : public std::exception {
 public:
  enum class Kind {
    unsupported,  // the name's extension is not an accepted one
    unsafeFile,   // a blank name, a link, not a regular file, or a failed read
    tooLarge,     // more than 20 files, an empty file or one over 20 MiB
    changed,      // the file changed while it was read
  };
  explicit AttachmentFailure(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;
  bool operator==(const AttachmentFailure& other) const noexcept { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace norvale::files
