/*
 * Translates staging failure kinds to fixed code strings and back through one table, which code(),
 * what() and fromCode() all read.
 */
#include "features/notes/images/staging/NoteImageStagingFailure.h"

#include <array>

namespace norvale {

namespace {

// Indexed by the numeric value of Kind, so the order must follow the enum: stale is 5 and gives
// SELECTION_CHANGED.
constexpr std::array<std::string_view, 8> kCodes = {
    "IMAGE_STAGING_KEY_UNAVAILABLE",
    "IMAGE_STAGING_CORRUPT",
    "IMAGE_STAGING_QUOTA",
    "IMAGE_STAGING_DURABILITY_FAILED",
    "IMAGE_STAGING_EXPIRED",
    "SELECTION_CHANGED",
    "INVALID_MEDIA",
    "SIZE_LIMIT",
};

}  // namespace

std::string_view NoteImageStagingFailure::code(Kind kind) noexcept {
  return kCodes[static_cast<std::size_t>(kind)];
}

std::string_view NoteImageStagingFailure::code() const noexcept {
  return code(kind_);
}

const char* NoteImageStagingFailure::what() const noexcept {
  // data() is a valid C string here because the entries view whole string literals, which end in a
  // null.
  return code(kind_).data();
}

std::optional<NoteImageStagingFailure::Kind> NoteImageStagingFailure::fromCode(
    std::string_view code) {
  for (std::size_t index = 0; index < kCodes.size(); ++index) {
    if (kCodes[index] == code) return static_cast<Kind>(index);
  }
  return std::nullopt;
}

}  // namespace norvale
