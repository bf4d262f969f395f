#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/secrets/GenericPasswordStore.h"

namespace norvale {

// An in-memory generic-password store for tests, with the statuses of the
// real one: add refuses an existing item, update and remove report a missing
// one. A test can make an operation answer a chosen status (without effect)
// or make the whole store unreachable (SecretStoreError `unavailable`), and
// can look at what is stored.
//
// Single-threaded. Trusts its callers: it is a test tool.
class FakeGenericPasswordStore final : public GenericPasswordStore {
 public:
  enum class Operation { copyMatching, update, add, remove, accounts };

  Match copyMatching(const GenericPasswordItem& item) override;
  std::int32_t update(const GenericPasswordItem& item,
                      std::span<const std::uint8_t> value) override;
  std::int32_t add(const GenericPasswordItem& item, std::span<const std::uint8_t> value) override;
  std::int32_t remove(const GenericPasswordItem& item) override;
  std::vector<std::string> accounts(const std::string& service) override;

  // From now on `operation` returns `status` and changes nothing;
  // std::nullopt restores the normal behaviour.
  void setForcedStatus(Operation operation, std::optional<std::int32_t> status);
  // While set, every call throws SecretStoreError(unavailable).
  void setUnavailable(bool unavailable) { unavailable_ = unavailable; }

  // The stored value of `item`, or nothing.
  std::optional<std::vector<std::uint8_t>> storedValue(const GenericPasswordItem& item) const;
  std::size_t itemCount() const { return items_.size(); }
  // How often `operation` was called (forced and unavailable calls included).
  std::size_t callCount(Operation operation) const;

 private:
  using Key = std::pair<std::string, std::string>;
  static constexpr std::size_t operationCount = 5;

  // Counts the call and throws or returns the forced status when set.
  std::optional<std::int32_t> intercept(Operation operation);

  std::map<Key, std::vector<std::uint8_t>> items_;
  std::optional<std::int32_t> forced_[operationCount];
  std::size_t calls_[operationCount] = {};
  bool unavailable_ = false;
};

}  // namespace norvale
