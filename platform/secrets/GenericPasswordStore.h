#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace norvale {

// Names one generic-password item. Both parts are plain text: valid UTF-8
// without NUL bytes (a store refuses anything else with SecretStoreError).
struct GenericPasswordItem {
  std::string service;
  std::string account;

  bool operator==(const GenericPasswordItem&) const = default;
};

// The user's per-user secret store, seen as generic-password items: each is
// named by {service, account} and holds one value of bytes. Every call
// returns the store's status, with the codes callers test for (the same
// values KeychainFailure carries): `success`, `itemNotFound` when no item
// matches, `duplicateItem` when an add finds the item already there.
//
// Failures that have no status (the store cannot be reached, or it refused
// the call for another reason) are thrown as SecretStoreError. A store never
// keeps a value anywhere but in the secret store itself: no plaintext
// fallback, no cache.
//
// Calls are synchronous and may block (a round trip to the store, or an
// unlock prompt); callers make them on the main thread. Values are returned
// as stored and not trusted: callers check them.
class GenericPasswordStore {
 public:
  static constexpr std::int32_t success = 0;
  static constexpr std::int32_t itemNotFound = -25300;
  static constexpr std::int32_t duplicateItem = -25299;

  // The result of copyMatching: the status and, on success, the value.
  struct Match {
    std::int32_t status = itemNotFound;
    std::vector<std::uint8_t> value;
  };

  virtual ~GenericPasswordStore() = default;

  // The item's value; `itemNotFound` when there is none.
  virtual Match copyMatching(const GenericPasswordItem& item) = 0;
  // Replaces the value of the existing item; `itemNotFound` when there is
  // none (nothing is added then).
  virtual std::int32_t update(const GenericPasswordItem& item,
                              std::span<const std::uint8_t> value) = 0;
  // Adds the item; `duplicateItem`, with the stored value left as it was,
  // when it already exists. Never overwrites.
  virtual std::int32_t add(const GenericPasswordItem& item,
                           std::span<const std::uint8_t> value) = 0;
  // Deletes the item; `itemNotFound` when there is none.
  virtual std::int32_t remove(const GenericPasswordItem& item) = 0;
  // The accounts of every item of `service`, locked ones too (names are not
  // secret), in no particular order. Never asks to unlock.
  virtual std::vector<std::string> accounts(const std::string& service) = 0;
};

}  // namespace norvale
