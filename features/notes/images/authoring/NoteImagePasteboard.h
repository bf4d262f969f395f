#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Task.h"

namespace norvale {

// An image on the desktop's clipboard: its bytes and media type.
struct PastedImage {
  std::vector<std::uint8_t> bytes;
  std::string mediaType;  // "image/png" or "image/jpeg"
};

// The desktop's clipboard as image paste reads it. Main thread.
class NoteImagePasteboard {
 public:
  virtual ~NoteImagePasteboard() = default;

  // Grows whenever another owner takes the clipboard.
  virtual std::uint64_t changeCount() const = 0;
  // The PNG image if there is one, else the JPEG one, else nothing.
  virtual Task<std::optional<PastedImage>> image() = 0;
};

}  // namespace norvale
