#pragma once

#include <string>

#include "platform/ui/Clipboard.h"

namespace norvale {

// The desktop's CLIPBOARD selection (not the primary selection).
class GtkDesktopClipboard final : public Clipboard {
 public:
  void setText(std::string text) override;
};

}  // namespace norvale
