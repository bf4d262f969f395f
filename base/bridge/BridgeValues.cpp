/*
 * Wraps the crypto helpers for bridge code, checking the JSON type first because get_ref throws on
 * a non-string.
 */
#include "base/bridge/BridgeValues.h"

#include <nlohmann/json.hpp>

#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"

namespace norvale {

std::string digest(std::string_view bytes) {
  return crypto::sha256Hex(bytes);
}

bool isUUID(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return false;
  return crypto::UUID::parse(value->get_ref<const std::string&>()).has_value();
}

}  // namespace norvale
