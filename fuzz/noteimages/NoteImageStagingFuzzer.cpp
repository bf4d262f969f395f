/*
 * Hands the same input bytes to the parser, the record constructor and the envelope opener in
 * turn, with nothing passed from one to the next. The scope and the key are fixed values built on
 * the first run and kept for later ones.
 */
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>

#include "features/notes/images/staging/NoteImageStagingCrypto.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingJSON.h"
#include "features/notes/images/staging/NoteImageStagingKey.h"
#include "features/notes/images/staging/NoteImageStagingRecord.h"
#include "features/notes/images/staging/NoteImageStagingScope.h"

// Stored text read back from disk: the strict parse, the record's checking
// constructor and the envelope's opening. Each may refuse only with a
// staging failure; anything else escaping is a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvale;
  static const NoteImageStagingScope scope(
      "https://notes.example.jp", "0f8fad5b-d9cb-469f-a165-70867728950e",
      "7c9e6679-7425-40de-944b-e07fc1f90ae7", "1b4e28ba-2fa1-41d2-883f-0016d3cca427",
      "6fa459ea-ee8a-4ca4-894e-db77e160355e", NoteImageDocumentKind::raw);
  static const char item[] =
      "{\"key_base64\":\"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\",\"key_id\":"
      "\"a8098c1a-f86e-41d4-b6c6-0e7bd9e2d5f6\",\"version\":1}";
  // The minus one drops the terminating NUL that sizeof counts, so the key reader sees the JSON
  // text alone. No try surrounds this, so a refusal of the fixture would surface at once.
  static const NoteImageStagingKey key(
      std::span(reinterpret_cast<const std::uint8_t*>(item), sizeof item - 1));
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string intent = "886313e1-3b8a-4372-9b90-0c9aee199e5d";
  try {
    NoteImageStagingJSON::parse(bytes, 1 << 20);
  } catch (const NoteImageStagingFailure&) {
  }
  // Each reader has its own try, so an input that the parse refuses still reaches the two below.
  try {
    NoteImageStagingRecord(bytes, scope, intent);
  } catch (const NoteImageStagingFailure&) {
  }
  try {
    NoteImageStagingCrypto::open(bytes, key, scope, intent);
  } catch (const NoteImageStagingFailure&) {
  }
  return 0;
}
