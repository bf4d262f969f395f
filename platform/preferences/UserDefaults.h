#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace norvale {

// The application's small per-user preference store: JSON values under
// string keys. Values read back exactly as written. Main thread; reads are
// served from memory, so they are cheap enough for every publication.
class UserDefaults {
 public:
  virtual ~UserDefaults() = default;

  virtual std::optional<nlohmann::json> value(std::string_view key) const = 0;
  // True when the value was stored durably; on false nothing changed.
  virtual bool setValue(std::string_view key, const nlohmann::json& value) = 0;
  // True when the key is absent afterwards (also when it was absent before);
  // on false nothing changed.
  virtual bool removeValue(std::string_view key) = 0;
  // Moves on with every change of a stored value, so that what was derived
  // from the store can tell whether it is still current.
  virtual std::uint64_t revision() const = 0;
};

}  // namespace norvale
