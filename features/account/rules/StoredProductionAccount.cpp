/*
 * Keeps one user id per configured origin in the preferences. The three operations build their
 * entry name through key(), so a value written for an origin is found and removed only under that
 * same origin.
 */
#include "features/account/rules/StoredProductionAccount.h"

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "platform/preferences/UserDefaults.h"

namespace norvale {

std::string StoredProductionAccount::key(const std::optional<std::string>& productionOrigin) {
  return "NorvaleProductionAccount|" + productionOrigin.value_or("");
}

std::optional<std::string> StoredProductionAccount::read(
    const UserDefaults& defaults, const std::optional<std::string>& productionOrigin) {
  const std::optional<nlohmann::json> stored = defaults.value(key(productionOrigin));
  // The type is checked before get(), which throws on a value that is not a string.
  if (!stored || !stored->is_string()) return std::nullopt;
  std::string userID = stored->get<std::string>();
  // Parsing serves only as a test; the text is returned exactly as stored.
  if (!crypto::UUID::parse(userID)) return std::nullopt;
  return userID;
}

bool StoredProductionAccount::write(UserDefaults& defaults,
                                    const std::optional<std::string>& productionOrigin,
                                    std::string_view userID) {
  // The id is stored as given, and read() decides whether it counts as a UUID.
  return defaults.setValue(key(productionOrigin), nlohmann::json(std::string(userID)));
}

bool StoredProductionAccount::remove(UserDefaults& defaults,
                                     const std::optional<std::string>& productionOrigin) {
  return defaults.removeValue(key(productionOrigin));
}

}  // namespace norvale
