#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace norvale {

// A decoded, bounded image: 8-bit RGBA, alpha premultiplied and last, rows
// of width × 4 bytes, at most 2048 pixels a side, in its displayed
// orientation.
struct ImageThumbnail {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Why an image could not be decoded or encoded.
class ImageCodecError : public std::runtime_error {
 public:
  enum class Kind {
    invalidMedia,  // not one still PNG or JPEG of acceptable size, or mislabelled
    integrity,     // damaged or unreadable past its header
    sizeLimit,     // the encoded PNG would not fit the output
  };
  explicit ImageCodecError(Kind kind) : std::runtime_error("image codec"), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Decoding and encoding of note images with libpng and libjpeg-turbo,
// bounded before any pixel buffer: the header's size (at most 40,000,000
// pixels; PNG sides at most 1,000,000) is checked first; rows are
// box-filtered straight into a thumbnail of at most 2048 pixels a side
// (PNG's interlace passes one by one, JPEG scaled in its DCT to no less
// than 90 % of that side), so the full
// image is never held; JPEG work memory is capped at 192 MiB and a
// progressive JPEG stops after 100 scans. EXIF orientation is applied to
// the thumbnail; colours are not converted (CMYK is read as Adobe writes it,
// inverted). `check` runs between rows and scans; what it throws ends the
// call and passes on. Untrusted input; no state; any thread.
class ImageCodec {
 public:
  using Check = std::function<void()>;

  static constexpr std::int64_t maximumArea = 40000000;
  static constexpr std::int64_t maximumSide = 2048;

  ImageCodec() = delete;

  // `mediaType` must be "image/png" or "image/jpeg" and the bytes must start
  // with its signature.
  static ImageThumbnail decode(std::span<const std::uint8_t> bytes, std::string_view mediaType,
                               const Check& check);
  // The thumbnail as a PNG of at most `capacity` bytes (sizeLimit past it).
  static std::vector<std::uint8_t> encodePNG(const ImageThumbnail& thumbnail, std::size_t capacity,
                                             const Check& check);
};

}  // namespace norvale
