#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image/ImageHeader.h"
#include "platform/image/ImageThumbnail.h"

// Untrusted image bytes through the header and EXIF readers and the decoder.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  norvale::readImageHeader(bytes);
  norvale::exifOrientation(bytes);
  for (const char* type : {"image/png", "image/jpeg"}) {
    try {
      norvale::ImageCodec::decode(bytes, type, [] {});
    } catch (const norvale::ImageCodecError&) {
    }
  }
  return 0;
}
