#pragma once

#include <string>

#include "features/drafts/store/SealedDraftKeys.h"

namespace norvale {

class GenericPasswordStore;

// Draft keys as generic-password items {service, account} of the secret
// store, added only (an existing item is never replaced). The store it is
// given should raise no unlock prompt: a locked keyring, a dismissed prompt
// or a missing Secret Service reads as keyUnavailable, never as "no key",
// so a store is never re-keyed while its old key is merely out of reach.
// Main thread; the secret store outlives this object.
class KeychainSealedDraftKeys final : public SealedDraftKeys {
 public:
  KeychainSealedDraftKeys(GenericPasswordStore& secrets, std::string service);

  std::optional<std::vector<std::uint8_t>> read(const std::string& account) override;
  void create(std::span<const std::uint8_t> key, const std::string& account) override;

 private:
  GenericPasswordStore& secrets_;
  std::string service_;
};

}  // namespace norvale
