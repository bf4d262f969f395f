/*
 * Reads and adds draft keys through a secret store, folding its two ways of failing, a thrown
 * SecretStoreError and a returned status, into one SealedDraftFailure. Only the status
 * itemNotFound becomes an empty result; read refuses anything else that is not a success of the
 * right length. create checks the key's length before it touches the store.
 */
#include "features/drafts/store/KeychainSealedDraftKeys.h"

#include "base/crypto/SymmetricKey.h"
#include "features/drafts/store/SealedDraftFailure.h"
#include "platform/secrets/GenericPasswordStore.h"
#include "platform/secrets/SecretStoreError.h"

namespace norvale {

KeychainSealedDraftKeys::KeychainSealedDraftKeys(GenericPasswordStore& secrets, std::string service)
    : secrets_(secrets), service_(std::move(service)) {}

std::optional<std::vector<std::uint8_t>> KeychainSealedDraftKeys::read(const std::string& account) {
  GenericPasswordStore::Match match;
  try {
    match = secrets_.copyMatching({service_, account});
  } catch (const SecretStoreError&) {
    throw SealedDraftFailure(SealedDraftFailure::Kind::keyUnavailable);
  }
  if (match.status == GenericPasswordStore::itemNotFound) return std::nullopt;
  // A value of the wrong length counts as out of reach, not as absent, so a caller does not answer
  // it with a new key.
  if (match.status != GenericPasswordStore::success ||
      match.value.size() != crypto::SymmetricKey::size) {
    throw SealedDraftFailure(SealedDraftFailure::Kind::keyUnavailable);
  }
  return std::move(match.value);
}

void KeychainSealedDraftKeys::create(std::span<const std::uint8_t> key,
                                     const std::string& account) {
  if (key.size() != crypto::SymmetricKey::size) {
    throw SealedDraftFailure(SealedDraftFailure::Kind::invalid);
  }
  std::int32_t status = GenericPasswordStore::success;
  try {
    status = secrets_.add({service_, account}, key);
  } catch (const SecretStoreError&) {
    throw SealedDraftFailure(SealedDraftFailure::Kind::keyUnavailable);
  }
  if (status != GenericPasswordStore::success) {
    throw SealedDraftFailure(SealedDraftFailure::Kind::keyUnavailable);
  }
}

}  // namespace norvale
