#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// What a draft record's stored coding holds under `key`, by JSON type only:
// none when missing or of another type.
namespace draft_stored {
const std::string* string(const nlohmann::json& object, std::string_view key);
// A whole number within the signed 64-bit range.
std::optional<std::int64_t> integer(const nlohmann::json& object, std::string_view key);
const nlohmann::json* object(const nlohmann::json& object, std::string_view key);
// The member, or null when it is missing or JSON null.
const nlohmann::json* optional(const nlohmann::json& object, std::string_view key);
}  // namespace draft_stored

// Readers of the stored coding of draft records that throw `Failure`'s
// `invalid` for what is missing or of another type. They check presence and
// JSON type only: the record's validation applies the rules after every
// read. Any thread.
template <class Failure>
struct DraftStoredValues {
  static const std::string& string(const nlohmann::json& object, std::string_view key) {
    return *present(draft_stored::string(object, key));
  }
  static std::int64_t integer(const nlohmann::json& object, std::string_view key) {
    return *present(draft_stored::integer(object, key));
  }
  static const nlohmann::json& object(const nlohmann::json& object, std::string_view key) {
    return *present(draft_stored::object(object, key));
  }
  static const nlohmann::json* optional(const nlohmann::json& object, std::string_view key) {
    return draft_stored::optional(object, key);
  }

 private:
  template <class Value>
  static Value present(Value value) {
    if (!value) throw Failure(Failure::Kind::invalid);
    return value;
  }
};

}  // namespace norvale
