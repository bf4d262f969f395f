#pragma once

#include <exception>
#include <optional>
#include <string_view>

namespace norvale {

// The errors of note image staging. code() is the check code the user sees.
// An immutable value; may cross threads.
class NoteImageStagingFailure : public std::exception {
 public:
  enum class Kind {
    keyUnavailable,
    corrupt,
    quota,
    durability,
    expired,
    stale,
    invalidMedia,
    size,
  };

  explicit NoteImageStagingFailure(Kind kind) noexcept : kind_(kind) {}

  Kind kind() const noexcept { return kind_; }
  // "IMAGE_STAGING_KEY_UNAVAILABLE", "IMAGE_STAGING_CORRUPT" ...
  std::string_view code() const noexcept;
  const char* what() const noexcept override;

  // The kind whose code is exactly `code`, or nothing.
  static std::optional<Kind> fromCode(std::string_view code);
  static std::string_view code(Kind kind) noexcept;

  bool operator==(const NoteImageStagingFailure& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

[[noreturn]] inline void failStaging(NoteImageStagingFailure::Kind kind) {
  throw NoteImageStagingFailure(kind);
}

[[noreturn]] inline void failStagingCorrupt() {
  failStaging(NoteImageStagingFailure::Kind::corrupt);
}

[[noreturn]] inline void failStagingDurability() {
  failStaging(NoteImageStagingFailure::Kind::durability);
}

}  // namespace norvale
