#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The field validators of every local backend record. Each reader takes what
// a lookup gives (null for an absent key) and throws
// LocalBackendCoreFailure(invalidPayload) on refusal; the predicates never
// throw. Identifiers are lower-case UUID texts and digests 64 lower-case
// hexadecimal digits. Pure; any thread.
class LocalBackendValidation {
 public:
  LocalBackendValidation() = delete;

  // A number (never a boolean), whole, within minimum ... maximum.
  static std::int64_t integer(const nlohmann::json* value, std::int64_t minimum,
                              std::int64_t maximum);
  static std::string string(const nlohmann::json* value);
  static bool boolean(const nlohmann::json* value);
  static std::string uuidValue(const nlohmann::json* value);
  // JSON null gives nothing; an absent key is refused.
  static std::optional<std::string> nullableUUID(const nlohmann::json* value);
  static std::string hashValue(const nlohmann::json* value);

  // 36 bytes, "-" at 8, 13, 18 and 23, "0"-"9" or "a"-"f" elsewhere.
  static bool uuid(std::string_view text);
  // `length` bytes, each "0"-"9" or "a"-"f".
  static bool hex(std::string_view text, std::size_t length);
  static nlohmann::json null(const std::optional<std::string>& text);

  // Integer normalisation under `limit` bytes (failing: invalidPayload),
  // then the strict scanner under 4 * `limit` (its failure passes unchanged).
  static nlohmann::json exactIntegerJSON(std::string_view data, std::size_t limit);
};

}  // namespace norvale
