#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "features/session/rules/RefreshVault.h"
#include "platform/secrets/GenericPasswordStore.h"

namespace norvale {

// Keeps the session's refresh token as one generic-password item of the
// user's secret store: service as given, account = the origin, "|" and the
// lower-cased user id. Nothing is kept outside the store.
//
// Failures: a store status other than the ones each call accepts is thrown
// as KeychainFailure with that status; a store that cannot be reached or
// refuses without a status, and a stored value that is empty or not UTF-8,
// are thrown as SessionFailure::storage. Stored values are not trusted.
//
// Shares ownership of the store. Synchronous; main thread.
class KeychainRefreshVault final : public RefreshVault {
 public:
  KeychainRefreshVault(std::shared_ptr<GenericPasswordStore> store, std::string_view origin,
                       std::string_view userID, std::string service);

  const std::string& service() const { return item_.service; }
  const std::string& account() const { return item_.account; }

  // The stored token; nothing when no item exists.
  std::optional<std::string> read() override;
  // Replaces the stored token, or adds the item when there is none.
  void write(const std::string& token) override;
  // Adds the item only: fails (KeychainFailure, the duplicate status) when
  // an item already exists, leaving it as it was.
  void create(const std::string& token);
  // Deletes the item; a missing item counts as success.
  void remove() override;

 private:
  std::shared_ptr<GenericPasswordStore> store_;
  GenericPasswordItem item_;
};

}  // namespace norvale
