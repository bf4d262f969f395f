#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace norvale {

// Strict checks of the values staging stores and reads back: identifiers,
// idempotency keys, digests, Base64 fields and stored JSON text. Stored text
// is accepted only in its canonical form, so a record that reads back always
// writes back to the same bytes. Untrusted input; stateless; any thread.
class NoteImageStagingJSON {
 public:
  NoteImageStagingJSON() = delete;

  // A canonical lower-case UUID.
  static bool uuid(std::string_view text);
  static bool uuid(const nlohmann::json* value);
  // An idempotency key: 8 ... 128 bytes of printable ASCII without space.
  static bool key(const nlohmann::json* value);
  // A lower-case hexadecimal SHA-256 (64 characters).
  static bool hash(const nlohmann::json* value);
  static bool hash(std::string_view text);
  // A JSON object in canonical text whose numbers are all plain integers
  // 0 ... 2^53 - 1. Throws NoteImageStagingFailure `size` for empty or
  // over-limit data, `corrupt` for everything else.
  static nlohmann::json parse(std::span<const std::uint8_t> data, std::size_t limit);
  static nlohmann::json parse(std::string_view data, std::size_t limit);
  // The bytes of a canonical standard Base64 text of 1 ... `maximum` bytes
  // (exactly `exact` when given); `corrupt` otherwise.
  static std::vector<std::uint8_t> base64(const nlohmann::json* value, std::size_t maximum,
                                          std::optional<std::size_t> exact = std::nullopt);
};

}  // namespace norvale
