/*
 * Chooses the expected media type from the leading bytes and compares it with the declared one,
 * then passes the bytes to the caller's header reader to bound image count and dimensions.
 */
#include "features/notes/images/authoring/NoteImageImportMedia.h"

#include <algorithm>

#include "base/json/BridgeValues.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingLimits.h"

namespace norvale {

namespace {

using Kind = NoteImageStagingFailure::Kind;

bool startsWith(std::span<const std::uint8_t> bytes,
                std::initializer_list<std::uint8_t> signature) {
  // The length test comes first so that std::equal cannot read past a short or empty input.
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin());
}

}  // namespace

void NoteImageImportMedia::validate(std::span<const std::uint8_t> bytes, std::string_view mediaType,
                                    const HeaderReader& header) {
  if (static_cast<std::int64_t>(bytes.size()) > NoteImageStagingLimits::source) {
    failStaging(Kind::size);
  }
  std::string_view expected;
  if (startsWith(bytes, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) {
    expected = "image/png";
  } else if (startsWith(bytes, {0xFF, 0xD8, 0xFF})) {
    expected = "image/jpeg";
  } else {
    failStaging(Kind::invalidMedia);
  }
  if (mediaType != expected) failStaging(Kind::invalidMedia);
  const auto read = header(bytes, expected);
  if (!read || read->images != 1 || read->width < 1 || read->width > kMaxSafeInteger ||
      read->height < 1 || read->height > kMaxSafeInteger) {
    failStaging(Kind::invalidMedia);
  }
  // Dividing avoids overflowing width times height, and height is at least 1 by now. With height 3
  // the quotient is 13333333, so width 13333333 passes and 13333334 fails.
  if (40000000 / read->height < read->width) failStaging(Kind::size);
}

}  // namespace norvale
