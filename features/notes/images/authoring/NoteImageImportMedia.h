#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace norvale {

// What a container's header says of its images, read without decoding pixels.
struct NoteImageMediaHeader {
  std::int64_t images = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Decides whether bytes are one still PNG or JPEG image of an acceptable
// size whose signature matches its declared media type, before the image is
// staged. Stateless; any thread.
class NoteImageImportMedia {
 public:
  // The header of PNG or JPEG bytes, or nothing when it cannot be read.
  using HeaderReader = std::function<std::optional<NoteImageMediaHeader>(
      std::span<const std::uint8_t> bytes, std::string_view mediaType)>;

  NoteImageImportMedia() = delete;

  // Throws NoteImageStagingFailure `size` past 20 MiB (checked first) or
  // 40,000,000 pixels, `invalidMedia` for anything else refused.
  static void validate(std::span<const std::uint8_t> bytes, std::string_view mediaType,
                       const HeaderReader& header);
};

}  // namespace norvale
