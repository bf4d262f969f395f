/*
 * Turns a staging record into its encrypted envelope text and back. Sealing is delegated to
 * NoteImageStagingSealing, which seal() drains into one string. Opening goes the other way in a
 * fixed order: parse, match form and key, decode the fields, decrypt, then build the record from
 * the plaintext. The order decides which failure a caller sees, since a key mismatch is reported
 * before any field is decoded.
 */
#include "features/notes/images/staging/NoteImageStagingCrypto.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/crypto/AESGCM.h"
#include "base/json/BridgeValues.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingJSON.h"
#include "features/notes/images/staging/NoteImageStagingLimits.h"
#include "features/notes/images/staging/NoteImageStagingRecord.h"
#include "features/notes/images/staging/NoteImageStagingSealing.h"

namespace norvale {

namespace {

using Kind = NoteImageStagingFailure::Kind;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool allZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; });
}

}  // namespace

std::string NoteImageStagingCrypto::seal(const NoteImageStagingRecord& record,
                                         const NoteImageStagingKey& key,
                                         const NoteImageStagingRandom& random) {
  NoteImageStagingSealing sealing(record, key, random);
  std::string text(sealing.size(), '\0');
  // One read has to fill the whole buffer. A short count would leave zero bytes at the end of the
  // text, so it fails instead of returning a truncated envelope.
  const std::size_t written =
      sealing.read(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  if (written != text.size()) failStaging(Kind::durability);
  return text;
}

NoteImageStagingRecord NoteImageStagingCrypto::open(std::span<const std::uint8_t> envelope,
                                                    const NoteImageStagingKey& key,
                                                    const NoteImageStagingScope& scope,
                                                    const std::string& intent) {
  const auto value = NoteImageStagingJSON::parse(envelope, NoteImageStagingLimits::envelope);
  // The conditions run left to right, and the last one may dereference the string only because
  // uuid() accepted it just before.
  if (!keys(value, {"version", "key_id", "nonce", "ciphertext", "tag"}) ||
      integer(member(value, "version"), 0, kMaxSafeInteger) != 1 ||
      !NoteImageStagingJSON::uuid(member(value, "key_id")) ||
      *stringAt(value, "key_id") != key.id()) {
    failStaging(Kind::keyUnavailable);
  }
  // Equal lower and upper bounds pin the nonce to 12 bytes and, on the next line, the tag to 16.
  const auto nonce = NoteImageStagingJSON::base64(member(value, "nonce"), 12, 12);
  const auto tag = NoteImageStagingJSON::base64(member(value, "tag"), 16, 16);
  const auto ciphertext =
      NoteImageStagingJSON::base64(member(value, "ciphertext"), NoteImageStagingLimits::record);
  if (allZero(nonce)) failStaging(Kind::corrupt);
  try {
    // aesGcmOpen takes a single buffer, laid out as nonce, ciphertext and tag in that order.
    std::vector<std::uint8_t> combined;
    combined.reserve(nonce.size() + ciphertext.size() + tag.size());
    combined.insert(combined.end(), nonce.begin(), nonce.end());
    combined.insert(combined.end(), ciphertext.begin(), ciphertext.end());
    combined.insert(combined.end(), tag.begin(), tag.end());
    // The text is kept in a local because bytesOf only borrows it, and the span must stay valid
    // during the call.
    const std::string aad = scope.aad(intent);
    const auto plaintext = crypto::aesGcmOpen(key.key(), combined, bytesOf(aad));
    return NoteImageStagingRecord(plaintext, scope, intent);
  } catch (const NoteImageStagingFailure&) {
    // Passing staging failures on first keeps the kind the record chose; the handler below would
    // turn it into `corrupt`.
    throw;
  } catch (...) {
    // A failed authentication above all: the envelope is not this scope's.
    failStaging(Kind::corrupt);
  }
}

}  // namespace norvale
