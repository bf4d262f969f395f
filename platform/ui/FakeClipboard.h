#pragma once

#include <optional>
#include <string>

#include "platform/ui/Clipboard.h"

namespace norvale {

// A clipboard in memory: what was put on it last.
class FakeClipboard final : public Clipboard {
 public:
  void setText(std::string value) override {
    text = std::move(value);
    ++writes;
  }

  std::optional<std::string> text;
  int writes = 0;
};

}  // namespace norvale
