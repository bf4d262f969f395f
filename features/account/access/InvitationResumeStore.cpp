/*
 * Keeps one record per origin and actor in the secret store. The constructor fixes that scope,
 * item() derives the item name from it, and read(), write() and remove() pass that item to
 * Operations and turn the statuses into results or exceptions. Both write() and read() run
 * decode(), so the checks that guard reading are applied before anything is stored.
 */
#include "features/account/access/InvitationResumeStore.h"

#include <exception>

#include "base/crypto/UUID.h"
#include "features/account/access/InvitationResumeFailure.h"
#include "features/account/access/InvitationResumeKeychainFailure.h"
#include "features/session/rules/NativeSessionClient.h"
#include "platform/secrets/GenericPasswordStore.h"

namespace norvale {

namespace {

bool normalised(const std::string& origin) {
  try {
    return NativeSessionClient::normalizedOrigin(origin) == origin;
  } catch (...) {
    // An origin that cannot be normalised is not a normalised origin: the record is refused.
    return false;
  }
}

}  // namespace

InvitationResumeStore::Operations InvitationResumeStore::Operations::over(
    GenericPasswordStore& store) {
  Operations operations;
  // The lambdas hold `store` by reference, so it must outlive the Operations and each
  // InvitationResumeStore built from them.
  operations.read = [&store](const GenericPasswordItem& item) {
    GenericPasswordStore::Match match = store.copyMatching(item);
    std::optional<std::vector<std::uint8_t>> value;
    if (match.status == GenericPasswordStore::success) value = std::move(match.value);
    return std::make_pair(match.status, std::move(value));
  };
  // Replaces in place, so there is never a moment without the record and a
  // failed write leaves the old one.
  operations.store = [&store](const GenericPasswordItem& item,
                              std::span<const std::uint8_t> value) {
    // With an item present this one call ends the write, whether it succeeds or fails; add is
    // tried just when nothing was there.
    std::int32_t status = store.update(item, value);
    if (status != GenericPasswordStore::itemNotFound) return status;
    status = store.add(item, value);
    // An item created between the update and the add makes the add a duplicate. The second
    // update's status is final, so itemNotFound comes out if the item has vanished again.
    if (status == GenericPasswordStore::duplicateItem) status = store.update(item, value);
    return status;
  };
  operations.remove = [&store](const GenericPasswordItem& item) { return store.remove(item); };
  return operations;
}

InvitationResumeStore::InvitationResumeStore(std::string origin, std::string actor,
                                             Operations operations)
    : origin_(std::move(origin)), actor_(std::move(actor)), operations_(std::move(operations)) {
  // The parameters have been moved from, so the check reads the members.
  if (!normalised(origin_) || !crypto::UUID::isCanonical(actor_))
    throw InvitationResumeFailure(InvitationResumeFailure::Kind::invalidScope);
}

GenericPasswordItem InvitationResumeStore::item() const {
  // The actor is a UUID and holds no "|", so the last "|" separates the two parts and different
  // scopes cannot share an account.
  return {kService, origin_ + "|" + actor_};
}

std::optional<InvitationResumeRecord> InvitationResumeStore::read() {
  auto [status, data] = operations_.read(item());
  if (status == GenericPasswordStore::itemNotFound) return std::nullopt;
  if (status != GenericPasswordStore::success) throw InvitationResumeKeychainFailure(status);
  if (!data || data->empty() || data->size() > InvitationResumeRecord::kLimit)
    throw InvitationResumeFailure(InvitationResumeFailure::Kind::invalidRecord);
  try {
    return InvitationResumeRecord::decode(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), origin_,
        actor_);
  } catch (...) {
    // Parser failures are folded into invalidRecord here, so callers see one kind for any
    // unreadable content.
    throw InvitationResumeFailure(InvitationResumeFailure::Kind::invalidRecord);
  }
}

void InvitationResumeStore::write(const InvitationResumeRecord& record) {
  const std::vector<std::uint8_t> data = record.encoded();
  // The decoded result is dropped; the point is that a bad record throws before the store is
  // touched, which leaves the saved one in place. Parser failures leave here unchanged, unlike in
  // read().
  InvitationResumeRecord::decode(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), origin_, actor_);
  if (data.size() > InvitationResumeRecord::kLimit)
    throw InvitationResumeFailure(InvitationResumeFailure::Kind::invalidRecord);
  const std::int32_t status = operations_.store(item(), data);
  if (status != GenericPasswordStore::success) throw InvitationResumeKeychainFailure(status);
}

void InvitationResumeStore::remove() {
  const std::int32_t status = operations_.remove(item());
  if (status != GenericPasswordStore::success && status != GenericPasswordStore::itemNotFound)
    throw InvitationResumeKeychainFailure(status);
}

}  // namespace norvale
