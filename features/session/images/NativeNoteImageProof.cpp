/*
 * Ties kept image bytes to what the service currently holds. The full reply is checked first and
 * its version, length, media type and first byte are recorded; a later one-byte reply is then
 * compared with that record. Every mismatch ends in the same exception, thrown by one helper, so
 * callers learn that the check failed but not which part of it.
 */
#include "features/session/images/NativeNoteImageProof.h"

#include <optional>
#include <string_view>
#include <vector>

#include "base/json/BridgeValues.h"
#include "features/session/images/NativeNoteImageFailure.h"

namespace norvale {

namespace {

// Being noreturn, it lets callers dereference an optional right after the test that calls it.
[[noreturn]] void integrityFailed() {
  throw NativeNoteImageFailure("IMAGE_INTEGRITY_FAILED");
}

// The one value of a header that must occur exactly once, holding neither a
// comma nor a line break; anything else refuses the reply.
std::string single(const HTTPHeaders& headers, std::string_view name) {
  const std::vector<std::string> values = headers.getAll(name);
  if (values.size() != 1 || values[0].empty() ||
      values[0].find_first_of(",\r\n") != std::string::npos)
    integrityFailed();
  return values[0];
}

std::int64_t decimal(const HTTPHeaders& headers, std::string_view name, std::int64_t maximum) {
  const std::optional<std::uint64_t> value = decimalDigits(single(headers, name));
  // Compared while still unsigned, so a value too large for int64_t is refused before the cast
  // could turn it negative.
  if (!value || *value > static_cast<std::uint64_t>(maximum)) integrityFailed();
  return static_cast<std::int64_t>(*value);
}

}  // namespace

NativeNoteImageProof NativeNoteImageProof::full(const NativeNoteImageResponse& full,
                                                const NativeNoteImageLocator& locator) {
  if (full.status != 200 || !full.body) integrityFailed();
  NativeNoteImageProof proof;
  proof.locator = locator;
  proof.version = decimal(full.headers, "X-Asset-Version", kMaxSafeInteger);
  proof.length = decimal(full.headers, "Content-Length", maximumLength);
  proof.mime = single(full.headers, "Content-Type");
  if (proof.mime != "image/png" && proof.mime != "image/jpeg") integrityFailed();
  // Also refuses a body that was already taken, whose count is 0.
  if (static_cast<std::int64_t>(full.body->count()) != proof.length) integrityFailed();
  const std::optional<std::uint8_t> first = full.body->first();
  // A length of 0 that matched an empty body would still be refused here, because the record needs
  // a real first byte.
  if (!first) integrityFailed();
  proof.firstByte = *first;
  return proof;
}

void NativeNoteImageProof::validateProbe(const NativeNoteImageResponse& probe) const {
  // The probe's byte is compared, never kept.
  struct Drop {
    const NativeNoteImageResponse& probe;
    // Runs on return and on every throw below; a missing body is skipped because that case is
    // itself refused.
    ~Drop() {
      if (probe.body) probe.body->retire();
    }
  } drop{probe};
  if (probe.status != 206 || !probe.body) integrityFailed();
  if (single(probe.headers, "Content-Length") != "1") integrityFailed();
  // For a recorded length of 16 the one accepted value is "bytes 0-0/16", so an image of another
  // size fails even if its first byte is equal.
  if (single(probe.headers, "Content-Range") != "bytes 0-0/" + std::to_string(length))
    integrityFailed();
  if (single(probe.headers, "Content-Type") != mime) integrityFailed();
  if (decimal(probe.headers, "X-Asset-Version", kMaxSafeInteger) != version) integrityFailed();
  if (probe.body->count() != 1 || probe.body->first() != firstByte) integrityFailed();
}

}  // namespace norvale
