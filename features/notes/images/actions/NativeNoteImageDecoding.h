#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "features/session/images/NativeNoteImageCancellation.h"
#include "features/session/images/NativeNoteImageDeadline.h"

namespace norvale {

// A decoded, bounded thumbnail in its displayed orientation; `image` is the
// decoder's own object, read only by the decoder and native views.
struct NativeNoteImageThumbnail {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::shared_ptr<const void> image;
};

// A thumbnail encoded for the page: PNG bytes and their size.
struct NativeNoteImageDisplay {
  std::vector<std::uint8_t> bytes;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string mime = "image/png";
};

// Decoding of fetched image bytes into a bounded thumbnail and encoding of
// one for display, off the main thread, under a deadline and a
// cancellation (checked between rows and scans). Awaited on the main thread.
class NativeNoteImageDecoding {
 public:
  using Cancellation = std::shared_ptr<NativeNoteImageCancellation>;

  virtual ~NativeNoteImageDecoding() = default;
  // Throws NativeNoteImageFailure: "IMAGE_INTEGRITY_FAILED" for bytes that
  // are not one acceptable image of `mime`, "SELECTION_CHANGED" once
  // cancelled, "IMAGE_TIMEOUT" past the deadline.
  virtual Task<NativeNoteImageThumbnail> decode(std::shared_ptr<const std::string> bytes,
                                                std::string mime, NativeNoteImageDeadline deadline,
                                                Cancellation cancellation) = 0;
  virtual Task<NativeNoteImageDisplay> encode(NativeNoteImageThumbnail thumbnail,
                                              NativeNoteImageDeadline deadline,
                                              Cancellation cancellation) = 0;
};

}  // namespace norvale
