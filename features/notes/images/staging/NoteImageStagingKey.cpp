/*
 * Creates and reads the stored item that holds the staging key: a small canonical JSON object with
 * a version, a key id and 32 key bytes in Base64. fresh() writes the item and the constructor
 * reads it back through parseKey(), so the members and their forms must change in both together.
 */
#include "features/notes/images/staging/NoteImageStagingKey.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/crypto/Base64.h"
#include "base/crypto/CryptoError.h"
#include "base/crypto/SecureRandom.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingJSON.h"

namespace norvale {

namespace {

// Returns the key and hands the id back through `id`, which is assigned only after every check has
// passed. Wrong members, version or id give keyUnavailable, while the failures of parse() and
// base64() pass through as `size` or `corrupt`.
crypto::SymmetricKey parseKey(std::span<const std::uint8_t> item, std::string& id) {
  const auto value = NoteImageStagingJSON::parse(item, 512);
  if (!keys(value, {"version", "key_id", "key_base64"}))
    failStaging(NoteImageStagingFailure::Kind::keyUnavailable);
  if (integer(member(value, "version"), 0, kMaxSafeInteger) != 1)
    failStaging(NoteImageStagingFailure::Kind::keyUnavailable);
  if (!NoteImageStagingJSON::uuid(member(value, "key_id")))
    failStaging(NoteImageStagingFailure::Kind::keyUnavailable);
  auto bytes = NoteImageStagingJSON::base64(member(value, "key_base64"), 32, 32);
  id = *stringAt(value, "key_id");
  auto key = crypto::SymmetricKey::fromBytes(bytes);
  std::fill(bytes.begin(), bytes.end(), 0);
  return key;
}

}  // namespace

// parseKey() writes id_ while key_ is being initialized, so id_ has to be declared before key_ in
// the class; otherwise it would not yet be constructed.
NoteImageStagingKey::NoteImageStagingKey(std::span<const std::uint8_t> item)
    : key_(parseKey(item, id_)) {}

std::vector<std::uint8_t> NoteImageStagingKey::fresh(const NoteImageStagingRandom& random) {
  auto bytes = random(32);
  // A source that returns the wrong length or only zeros is treated as failed, and no item is
  // made.
  if (bytes.size() != 32 ||
      std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; })) {
    failStaging(NoteImageStagingFailure::Kind::keyUnavailable);
  }
  std::string id;
  try {
    id = crypto::UUID::random().lowercaseString();
  } catch (const crypto::CryptoError&) {
    failStaging(NoteImageStagingFailure::Kind::keyUnavailable);
  }
  const nlohmann::json item = {
      {"version", 1},
      {"key_id", id},
      {"key_base64", crypto::base64(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                     bytes.size()))}};
  // Must follow the encoding above, which reads these bytes.
  std::fill(bytes.begin(), bytes.end(), 0);
  // Canonical text is required, since parse() refuses any other form when the item is read back.
  const std::string text = canonicalJSONData(item);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Turns a failure of the system's random source into keyUnavailable, so callers need to handle
// only staging failures.
std::vector<std::uint8_t> NoteImageStagingKey::systemRandom(std::size_t count) {
  try {
    return crypto::secureRandomBytes(count);
  } catch (const crypto::CryptoError&) {
    failStaging(NoteImageStagingFailure::Kind::keyUnavailable);
  }
}

}  // namespace norvale
