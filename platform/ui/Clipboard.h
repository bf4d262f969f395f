#pragma once

#include <string>

namespace norvale {

// The desktop's clipboard. Main thread only.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Clears it and puts `text` on it as plain text.
  virtual void setText(std::string text) = 0;
};

}  // namespace norvale
