/*
 * Keeps session keys in a GenericPasswordStore and maps its two ways of failing, a thrown
 * SecretStoreError and a status code, onto one spool failure. Each store call runs through
 * guarded(), which handles the exception, and the caller then judges the status. A missing item is
 * the one status with a meaning of its own: no key for read(), success for remove().
 */
#include "features/recording/spool/KeychainAudioSpoolKeyStore.h"

#include <algorithm>

#include "base/crypto/UUID.h"
#include "features/recording/spool/SpoolFailures.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/secrets/GenericPasswordStore.h"
#include "platform/secrets/SecretStoreError.h"

namespace norvale {
namespace {

using spool::keySize;

// Every failure of the store, refusals included, is the secret store's.
[[noreturn]] void failStore() {
  spool::fail(spool::FailureCause::secretStore);
}

// Runs one store call, turning an unreachable or refusing store into the
// spool's failure.
template <typename Call>
auto guarded(Call call) {
  // Only SecretStoreError is translated; another exception passes through unchanged.
  try {
    return call();
  } catch (const SecretStoreError&) {
    failStore();
  }
}

}  // namespace

KeychainAudioSpoolKeyStore::KeychainAudioSpoolKeyStore(std::shared_ptr<GenericPasswordStore> store,
                                                       std::string service)
    : store_(std::move(store)), service_(std::move(service)) {}

std::optional<std::vector<std::uint8_t>> KeychainAudioSpoolKeyStore::read(
    const crypto::UUID& sessionID) {
  GenericPasswordStore::Match match = guarded([&] {
    return store_->copyMatching({service_, sessionID.lowercaseString()});
  });
  // Tested before the general status check, which would turn a missing key into a failure.
  if (match.status == GenericPasswordStore::itemNotFound) return std::nullopt;
  if (match.status != GenericPasswordStore::success || match.value.size() != keySize) {
    // Has to come before failStore(), which throws, so that the rejected bytes are overwritten
    // first.
    std::fill(match.value.begin(), match.value.end(), std::uint8_t{0});
    failStore();
  }
  // A member of a local is not moved implicitly on return; without std::move the key bytes would
  // be copied.
  return std::move(match.value);
}

void KeychainAudioSpoolKeyStore::write(std::span<const std::uint8_t> key,
                                       const crypto::UUID& sessionID) {
  // A key of the wrong size is stopped before it is stored, since read() would refuse it later.
  if (key.size() != keySize) failStore();
  const std::int32_t status = guarded([&] {
    return store_->add({service_, sessionID.lowercaseString()}, key);
  });
  if (status != GenericPasswordStore::success) failStore();
}

void KeychainAudioSpoolKeyStore::remove(const crypto::UUID& sessionID) {
  const std::int32_t status = guarded([&] {
    return store_->remove({service_, sessionID.lowercaseString()});
  });
  if (status != GenericPasswordStore::success && status != GenericPasswordStore::itemNotFound) {
    failStore();
  }
}

std::vector<crypto::UUID> KeychainAudioSpoolKeyStore::sessionsWithKeys() {
  const std::vector<std::string> accounts = guarded([&] { return store_->accounts(service_); });
  std::vector<crypto::UUID> sessions;
  // The parse result is used unchecked, so isCanonical() must accept only what parse() accepts.
  for (const std::string& account : accounts) {
    // Only names this store writes: another program's item under the same
    // service is no session of ours.
    if (crypto::UUID::isCanonical(account)) sessions.push_back(*crypto::UUID::parse(account));
  }
  return sessions;
}

}  // namespace norvale
