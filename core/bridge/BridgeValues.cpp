#include "core/bridge/BridgeValues.h"

#include <nlohmann/json.hpp>

#include "core/crypto/Sha256.h"
#include "core/crypto/UUID.h"

namespace norvale {

std::string digest(std::string_view bytes) {
  return crypto::sha256Hex(bytes);
}

bool isUUID(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return false;
  return crypto::UUID::parse(value->get_ref<const std::string&>()).has_value();
}

}  // namespace norvale
