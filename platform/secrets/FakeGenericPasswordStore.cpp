/*
 * Keeps the items in a map keyed by {service, account} and sends every store operation through
 * intercept() before it touches that map. intercept() counts the call, then throws or hands back a
 * forced status, so a test can script failures without disturbing what is stored. storedValue()
 * and callCount() look at the state directly and are not counted themselves.
 */
#include "platform/secrets/FakeGenericPasswordStore.h"

#include "platform/secrets/SecretStoreError.h"

namespace norvale {

namespace {

// The enumerator's value is the index into forced_ and calls_: copyMatching is 0 and accounts is
// 4, so both arrays need operationCount (5) slots. Adding an operation means raising that constant
// too.
std::size_t indexOf(FakeGenericPasswordStore::Operation operation) {
  return static_cast<std::size_t>(operation);
}

}  // namespace

std::optional<std::int32_t> FakeGenericPasswordStore::intercept(Operation operation) {
  ++calls_[indexOf(operation)];
  // Unavailability wins over a forced status: the throw comes before forced_ is read.
  if (unavailable_) {
    throw SecretStoreError(SecretStoreError::Kind::unavailable, "the fake store is switched off");
  }
  return forced_[indexOf(operation)];
}

GenericPasswordStore::Match FakeGenericPasswordStore::copyMatching(
    const GenericPasswordItem& item) {
  // Tests whether a status is forced, not its number: a forced `success` (0) also ends the call
  // here, with an empty value.
  if (auto status = intercept(Operation::copyMatching)) return Match{*status, {}};
  auto found = items_.find(Key{item.service, item.account});
  if (found == items_.end()) return Match{itemNotFound, {}};
  return Match{success, found->second};
}

std::int32_t FakeGenericPasswordStore::update(const GenericPasswordItem& item,
                                              std::span<const std::uint8_t> value) {
  if (auto status = intercept(Operation::update)) return *status;
  auto found = items_.find(Key{item.service, item.account});
  if (found == items_.end()) return itemNotFound;
  found->second.assign(value.begin(), value.end());
  return success;
}

std::int32_t FakeGenericPasswordStore::add(const GenericPasswordItem& item,
                                           std::span<const std::uint8_t> value) {
  if (auto status = intercept(Operation::add)) return *status;
  // try_emplace leaves an existing entry alone; for a new key it makes an empty value, filled in
  // below.
  auto [position, inserted] = items_.try_emplace(Key{item.service, item.account});
  if (!inserted) return duplicateItem;
  position->second.assign(value.begin(), value.end());
  return success;
}

std::int32_t FakeGenericPasswordStore::remove(const GenericPasswordItem& item) {
  if (auto status = intercept(Operation::remove)) return *status;
  return items_.erase(Key{item.service, item.account}) == 0 ? itemNotFound : success;
}

std::vector<std::string> FakeGenericPasswordStore::accounts(const std::string& service) {
  // Called for its count and its throw; a list of names has no place for a status.
  intercept(Operation::accounts);
  std::vector<std::string> found;
  // The map is ordered by service, then account, so names come out sorted here, though the
  // interface promises no order.
  for (const auto& [key, value] : items_) {
    if (key.first == service) found.push_back(key.second);
  }
  return found;
}

void FakeGenericPasswordStore::setForcedStatus(Operation operation,
                                               std::optional<std::int32_t> status) {
  forced_[indexOf(operation)] = status;
}

std::optional<std::vector<std::uint8_t>> FakeGenericPasswordStore::storedValue(
    const GenericPasswordItem& item) const {
  auto found = items_.find(Key{item.service, item.account});
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

std::size_t FakeGenericPasswordStore::callCount(Operation operation) const {
  return calls_[indexOf(operation)];
}

}  // namespace norvale
