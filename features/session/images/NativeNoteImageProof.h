#pragma once

#include <cstdint>
#include <string>

#include "features/session/images/NativeNoteImageLocator.h"
#include "features/session/images/NativeNoteImageResponse.h"

namespace norvale {

// What the first full fetch of an image showed: its asset version, length,
// media type and first byte. A later one-byte probe must show the same, so
// bytes kept from the full fetch are known to still be the service's
// current image. A plain value; any thread.
struct NativeNoteImageProof {
  static constexpr std::int64_t maximumLength = 20971520;

  NativeNoteImageLocator locator;
  std::int64_t version = 0;
  std::int64_t length = 0;
  std::string mime;
  std::uint8_t firstByte = 0;

  // Throws NativeNoteImageFailure "IMAGE_INTEGRITY_FAILED" unless `full` is
  // a 200 reply with exactly one strict "X-Asset-Version", "Content-Length"
  // (at most 20 MiB, equal to the body's size) and "Content-Type" (PNG or
  // JPEG) and a body of at least one byte. Reads the body without taking it.
  static NativeNoteImageProof full(const NativeNoteImageResponse& full,
                                   const NativeNoteImageLocator& locator);

  // Throws "IMAGE_INTEGRITY_FAILED" unless `probe` is a 206 reply of exactly
  // one byte, "bytes 0-0/<length>", the same media type, asset version and
  // first byte. Drops the probe's body either way.
  void validateProbe(const NativeNoteImageResponse& probe) const;
};

}  // namespace norvale
