#pragma once

#include "platform/secrets/GenericPasswordStore.h"

namespace norvale {

// The generic-password store on the freedesktop Secret Service (libsecret):
// one item per {service, account}, both kept as attributes under this
// program's own schema "jp.norvale.GenericPassword", created in the user's
// default collection. Values travel over the Secret Service's session and
// are stored only there; when no Secret Service can be reached every call
// throws SecretStoreError(unavailable) and nothing is stored anywhere else.
//
// The Secret Service cannot add an item only when it is missing in one
// step, so `add` looks first and, after creating, looks again: when another
// item with the same name appeared meanwhile, it deletes its own and
// reports `duplicateItem`. Of several concurrent adds at most one succeeds.
//
// Calls block on D-Bus round trips and, when the keyring is locked, on the
// user's answer to the unlock prompt. A store made with Unlocking::never
// raises no prompt and waits for none: a locked keyring refuses at once, and
// each call gives up after two seconds (unavailable), for callers on the main
// loop whose audio cannot wait (the spool's keys). No state beyond that
// choice; any thread.
class SecretServiceGenericPasswordStore final : public GenericPasswordStore {
 public:
  enum class Unlocking { mayPrompt, never };

  SecretServiceGenericPasswordStore() = default;
  explicit SecretServiceGenericPasswordStore(Unlocking unlocking) : unlocking_(unlocking) {}

  Match copyMatching(const GenericPasswordItem& item) override;
  std::int32_t update(const GenericPasswordItem& item,
                      std::span<const std::uint8_t> value) override;
  std::int32_t add(const GenericPasswordItem& item, std::span<const std::uint8_t> value) override;
  std::int32_t remove(const GenericPasswordItem& item) override;
  std::vector<std::string> accounts(const std::string& service) override;

 private:
  Unlocking unlocking_ = Unlocking::mayPrompt;
};

}  // namespace norvale
