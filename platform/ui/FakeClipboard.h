/*
 * Accepted writes replace what is stored and raise `writes`; a refused one returns false before
 * anything changes, so earlier content and the count stay.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/ui/Clipboard.h"
#include "platform/ui/ClipboardImage.h"

namespace norvale {

// A clipboard in memory: what was put on it last.
class FakeClipboard final : public Clipboard {
 public:
  bool setText(std::string value) override {
    if (refuseText) return false;
    text = std::move(value);
    ++writes;
    return true;
  }

  bool setImage(ClipboardImage value) override {
    if (refuseImages) return false;
    storedImage = std::move(value);
    // A newly accepted image also drops the text that was there before.
    text.reset();
    ++writes;
    return true;
  }
  // Returns a copy, so the image can be read repeatedly.
  Task<std::optional<ClipboardImage>> image() override { co_return storedImage; }

  std::optional<std::string> text;
  std::optional<ClipboardImage> storedImage;
  bool refuseImages = false;
  bool refuseText = false;
  int writes = 0;
};

}  // namespace norvale
