#pragma once

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"

// Small helpers the parts of FolderPaneCoordinator share.
namespace norvale::folderpane {

inline std::string lowerUUID() {
  return crypto::UUID::random().lowercaseString();
}

inline std::string upperUUID() {
  return crypto::UUID::random().uppercaseString();
}

// The text member `key` of `record`, or none.
inline std::optional<std::string> text(const nlohmann::json& record, std::string_view key) {
  const std::string* value = stringAt(record, key);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

inline std::optional<std::string> text(const std::optional<nlohmann::json>& record,
                                       std::string_view key) {
  return record ? text(*record, key) : std::nullopt;
}

// The member `key` of `record` when it is the boolean true.
inline bool isTrueAt(const nlohmann::json& record, std::string_view key) {
  const nlohmann::json* value = member(record, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A version read as an integer 0 ... 2^53 - 1.
inline std::optional<std::int64_t> versionOf(const nlohmann::json& record) {
  return integer(member(record, "version"), 0, kMaxSafeInteger);
}

// The first row of `rows` whose text "id" is `id`.
inline const nlohmann::json* rowWithID(const std::vector<nlohmann::json>& rows,
                                       const std::optional<std::string>& id) {
  const auto found = std::find_if(rows.begin(), rows.end(),
                                  [&](const nlohmann::json& row) { return text(row, "id") == id; });
  return found == rows.end() ? nullptr : &*found;
}

inline nlohmann::json* rowWithID(std::vector<nlohmann::json>& rows,
                                 const std::optional<std::string>& id) {
  const auto found = std::find_if(rows.begin(), rows.end(),
                                  [&](const nlohmann::json& row) { return text(row, "id") == id; });
  return found == rows.end() ? nullptr : &*found;
}

// Appends `entry` to a cursor history, keeping at most `maximum` entries.
inline void pushHistory(std::vector<std::optional<std::string>>& history,
                        std::optional<std::string> entry, std::size_t maximum) {
  if (history.size() >= maximum) history.erase(history.begin());
  history.push_back(std::move(entry));
}

inline nlohmann::json optionalText(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace norvale::folderpane
