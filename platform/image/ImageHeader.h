#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace norvale {

// What a PNG or JPEG says of itself before any pixel is decoded.
struct ImageHeader {
  std::string mediaType;  // "image/png" or "image/jpeg"
  std::int64_t width = 0;
  std::int64_t height = 0;
  // Frames the container announces: 1 for a still image, the animation's
  // frame count for an animated PNG.
  std::int64_t frames = 1;
  // EXIF orientation 1 ... 8 (1 when absent or unreadable).
  int orientation = 1;
};

// Reads the header of PNG bytes (libpng: signature, IHDR with its CRC, the
// chunks before the first IDAT, width and height each at most 1,000,000)
// or JPEG bytes (libjpeg-turbo: markers up to the first start of frame), and
// the EXIF orientation from PNG's eXIf or JPEG's APP1. Nothing for anything
// it cannot read. Allocates no pixel buffer; untrusted input; any thread.
std::optional<ImageHeader> readImageHeader(std::span<const std::uint8_t> bytes);

// The orientation tag (0x0112) of an EXIF TIFF block ("II*\0" or "MM\0*"
// first), 1 ... 8, or nothing. Untrusted input.
std::optional<int> exifOrientation(std::span<const std::uint8_t> tiff);

}  // namespace norvale
