#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvale {

// An image as the clipboard holds it: its encoded bytes and media type.
struct ClipboardImage {
  std::vector<std::uint8_t> bytes;
  std::string mediaType;  // "image/png" or "image/jpeg"
};

}  // namespace norvale
