/*
 * Checks single JSON values and answers with a plain yes or no, treating a null pointer or a wrong
 * type as a no.
 */
#include "features/chat/rules/ChatWireChecks.h"

#include <nlohmann/json.hpp>
#include <string>

#include "base/crypto/UUID.h"
#include "base/text/UnicodeText.h"

namespace norvale {

namespace {

bool asciiAlphanumeric(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9');
}

}  // namespace

bool chatText(const nlohmann::json* value, std::size_t limit) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos) return false;
  // The limit counts scalars, not bytes: 質問 is 2 scalars in 6 bytes of UTF-8. A text for which no
  // count comes back is refused.
  const auto count = unicodeScalarCount(text);
  return count && *count <= limit;
}

bool chatUUID(const nlohmann::json* value) {
  return value != nullptr && value->is_string() &&
         crypto::UUID::isCanonical(value->get_ref<const std::string&>());
}

bool validChatModelIdentifier(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  // The empty case must be settled first, since front() below needs at least one character.
  if (text.empty() || text.size() > 200) return false;
  if (!asciiAlphanumeric(static_cast<unsigned char>(text.front()))) return false;
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative; as unsigned values they fall
    // outside all the ASCII ranges and are refused.
    const auto byte = static_cast<unsigned char>(c);
    if (!asciiAlphanumeric(byte) && byte != '.' && byte != '_' && byte != ':' && byte != '-' &&
        byte != '/')
      return false;
  }
  return true;
}

bool chatBool(const nlohmann::json* value) {
  return value != nullptr && value->is_boolean();
}

}  // namespace norvale
