#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image/ImageHeader.h"

// Untrusted image bytes through the header reader and the EXIF reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  norvale::readImageHeader(bytes);
  norvale::exifOrientation(bytes);
  return 0;
}
