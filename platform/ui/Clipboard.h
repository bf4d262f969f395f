#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "platform/ui/ClipboardImage.h"

namespace norvale {

// The desktop's clipboard. Main thread only.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Clears it and puts `text` on it as plain text. False when the desktop
  // refused to take it (nothing of ours is on it then).
  virtual bool setText(std::string text) = 0;

  // Grows whenever another owner takes the clipboard. A clipboard that
  // cannot tell stays at 0.
  virtual std::uint64_t changeCount() const { return 0; }
  // Its PNG image if it offers one, else its JPEG image, else nothing.
  virtual Task<std::optional<ClipboardImage>> image() { co_return std::nullopt; }
  // Clears it and offers `image` under its media type alone. False when
  // the desktop refused to take it.
  virtual bool setImage(ClipboardImage) { return false; }
};

}  // namespace norvale
