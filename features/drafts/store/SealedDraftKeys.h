#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace norvale {

// Where a sealed draft store keeps its per-account keys. Called only under
// the store's lock, on the thread that runs the store.
class SealedDraftKeys {
 public:
  virtual ~SealedDraftKeys() = default;
  // The account's key, or nothing when there is none. A key that cannot be
  // read (locked or missing secret store, wrong length) throws
  // SealedDraftFailure(keyUnavailable): never "none".
  virtual std::optional<std::vector<std::uint8_t>> read(const std::string& account) = 0;
  // Stores a new key; never replaces one. A key not of 32 bytes throws
  // SealedDraftFailure(invalid); a refusal of the store keyUnavailable.
  virtual void create(std::span<const std::uint8_t> key, const std::string& account) = 0;
};

}  // namespace norvale
