/*
 * Builds the three callbacks that present one generic-password item as a KeychainFixtureStore,
 * turning store statuses into return values or KeychainFailure.
 */
#include "features/session/rules/KeychainFixtureStore.h"

#include <utility>

#include "base/check/Verify.h"
#include "features/session/rules/KeychainFailure.h"
#include "platform/secrets/GenericPasswordStore.h"

namespace norvale {

KeychainFixtureStore::KeychainFixtureStore(Read read, Create create, Remove remove)
    : read_(std::move(read)), create_(std::move(create)), remove_(std::move(remove)) {
  // Tests the members, since the parameters have been moved from; an empty callback would
  // otherwise surface only when called.
  VERIFY(read_ && create_ && remove_);
}

KeychainFixtureStore KeychainFixtureStore::genericPassword(
    std::shared_ptr<GenericPasswordStore> store, GenericPasswordItem item) {
  VERIFY(store != nullptr);
  // Each callback holds its own copy of the item and a share of the store, so the result does not
  // depend on the caller's objects.
  auto read = [store, item]() -> std::optional<Bytes> {
    GenericPasswordStore::Match match = store->copyMatching(item);
    if (match.status == GenericPasswordStore::itemNotFound) return std::nullopt;
    if (match.status != GenericPasswordStore::success) throw KeychainFailure(match.status);
    return std::move(match.value);
  };
  auto create = [store, item](const Bytes& value) {
    std::int32_t status = store->add(item, value);
    if (status != GenericPasswordStore::success) throw KeychainFailure(status);
  };
  auto remove = [store, item] {
    std::int32_t status = store->remove(item);
    // A missing item counts as removed, so cleanup can run after a create that added nothing.
    if (status != GenericPasswordStore::success && status != GenericPasswordStore::itemNotFound) {
      throw KeychainFailure(status);
    }
  };
  return KeychainFixtureStore(std::move(read), std::move(create), std::move(remove));
}

}  // namespace norvale
