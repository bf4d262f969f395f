#include "features/notes/images/staging/NoteImageStagingCrypto.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/crypto/AESGCM.h"
#include "base/crypto/Base64.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingJSON.h"
#include "features/notes/images/staging/NoteImageStagingLimits.h"
#include "features/notes/images/staging/NoteImageStagingRecord.h"

namespace norvale {

namespace {

using Kind = NoteImageStagingFailure::Kind;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string base64Of(std::span<const std::uint8_t> bytes) {
  return crypto::base64(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool allZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; });
}

}  // namespace

std::string NoteImageStagingCrypto::seal(const NoteImageStagingRecord& record,
                                         const NoteImageStagingKey& key,
                                         const NoteImageStagingRandom& random) {
  const auto nonce = random(crypto::aesGcmNonceSize);
  if (nonce.size() != crypto::aesGcmNonceSize || allZero(nonce)) failStaging(Kind::durability);
  const std::string plaintext = record.data();
  const std::string aad = record.scope().aad(record.intent());
  const auto combined =
      crypto::aesGcmSealWithNonce(key.key(), nonce, bytesOf(plaintext), bytesOf(aad));
  const auto sealed = std::span<const std::uint8_t>(combined);
  const auto ciphertext = sealed.subspan(
      crypto::aesGcmNonceSize, sealed.size() - crypto::aesGcmNonceSize - crypto::aesGcmTagSize);
  // Written out in canonical form directly (keys sorted, Base64 and a UUID
  // need no escaping): the JSON writer would copy the 37 MB ciphertext twice.
  std::string text;
  text.reserve(crypto::base64Length(ciphertext.size()) + 160);
  text += "{\"ciphertext\":\"";
  crypto::appendBase64(
      std::string_view(reinterpret_cast<const char*>(ciphertext.data()), ciphertext.size()), text);
  text += "\",\"key_id\":\"" + key.id() + "\",\"nonce\":\"" + base64Of(nonce) + "\",\"tag\":\"" +
          base64Of(sealed.last(crypto::aesGcmTagSize)) + "\",\"version\":1}";
  if (static_cast<std::int64_t>(text.size()) > NoteImageStagingLimits::envelope) {
    failStaging(Kind::quota);
  }
  return text;
}

NoteImageStagingRecord NoteImageStagingCrypto::open(std::span<const std::uint8_t> envelope,
                                                    const NoteImageStagingKey& key,
                                                    const NoteImageStagingScope& scope,
                                                    const std::string& intent) {
  const auto value = NoteImageStagingJSON::parse(envelope, NoteImageStagingLimits::envelope);
  if (!keys(value, {"version", "key_id", "nonce", "ciphertext", "tag"}) ||
      integer(member(value, "version"), 0, kMaxSafeInteger) != 1 ||
      !NoteImageStagingJSON::uuid(member(value, "key_id")) ||
      *stringAt(value, "key_id") != key.id()) {
    failStaging(Kind::keyUnavailable);
  }
  const auto nonce = NoteImageStagingJSON::base64(member(value, "nonce"), 12, 12);
  const auto tag = NoteImageStagingJSON::base64(member(value, "tag"), 16, 16);
  const auto ciphertext =
      NoteImageStagingJSON::base64(member(value, "ciphertext"), NoteImageStagingLimits::record);
  if (allZero(nonce)) failStaging(Kind::corrupt);
  try {
    std::vector<std::uint8_t> combined;
    combined.reserve(nonce.size() + ciphertext.size() + tag.size());
    combined.insert(combined.end(), nonce.begin(), nonce.end());
    combined.insert(combined.end(), ciphertext.begin(), ciphertext.end());
    combined.insert(combined.end(), tag.begin(), tag.end());
    const std::string aad = scope.aad(intent);
    const auto plaintext = crypto::aesGcmOpen(key.key(), combined, bytesOf(aad));
    return NoteImageStagingRecord(plaintext, scope, intent);
  } catch (const NoteImageStagingFailure&) {
    throw;
  } catch (...) {
    // A failed authentication above all: the envelope is not this scope's.
    failStaging(Kind::corrupt);
  }
}

}  // namespace norvale
