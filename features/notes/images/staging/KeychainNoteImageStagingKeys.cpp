/*
 * Looks up and adds key items through a GenericPasswordStore, turning the store's statuses and
 * SecretStoreError exceptions into a value, nothing, or a keyUnavailable failure. Both methods
 * build their item with itemFor, so an account that is not hash-shaped fails before the store is
 * asked. Only the store's itemNotFound status is reported as an absent key; every other
 * unsuccessful outcome throws.
 */
#include "features/notes/images/staging/KeychainNoteImageStagingKeys.h"

#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingJSON.h"
#include "features/notes/images/staging/NoteImageStagingKey.h"
#include "platform/secrets/GenericPasswordStore.h"
#include "platform/secrets/SecretStoreError.h"

namespace norvale {

namespace {

GenericPasswordItem itemFor(const std::string& account) {
  if (!NoteImageStagingJSON::hash(account))
    failStaging(NoteImageStagingFailure::Kind::keyUnavailable);
  return GenericPasswordItem{KeychainNoteImageStagingKeys::service, account};
}

}  // namespace

KeychainNoteImageStagingKeys::KeychainNoteImageStagingKeys(
    std::shared_ptr<GenericPasswordStore> store)
    : store_(std::move(store)) {}

std::optional<std::vector<std::uint8_t>> KeychainNoteImageStagingKeys::read(
    const std::string& account) {
  const auto item = itemFor(account);
  GenericPasswordStore::Match match;
  try {
    match = store_->copyMatching(item);
  } catch (const SecretStoreError&) {
    failStaging(NoteImageStagingFailure::Kind::keyUnavailable);
  }
  if (match.status == GenericPasswordStore::itemNotFound) return std::nullopt;
  // A value of exactly 512 bytes still passes; one of 513 fails instead of being cut short.
  if (match.status != GenericPasswordStore::success || match.value.size() > maximumItemSize) {
    failStaging(NoteImageStagingFailure::Kind::keyUnavailable);
  }
  return std::move(match.value);
}

void KeychainNoteImageStagingKeys::create(std::span<const std::uint8_t> value,
                                          const std::string& account) {
  // Built only for its checks: a malformed value throws here, before anything is added to the
  // store.
  NoteImageStagingKey parsed(value);
  const auto item = itemFor(account);
  std::int32_t status = 0;
  try {
    status = store_->add(item, value);
  } catch (const SecretStoreError&) {
    failStaging(NoteImageStagingFailure::Kind::keyUnavailable);
  }
  if (status != GenericPasswordStore::success)
    failStaging(NoteImageStagingFailure::Kind::keyUnavailable);
}

}  // namespace norvale
