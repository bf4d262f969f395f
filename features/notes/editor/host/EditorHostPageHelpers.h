#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Clock.h"
#include "base/bridge/Binding.h"
#include "base/json/BridgeValues.h"

// Helpers the editor host's exchanges with its page share.
namespace norvale::editor_host {

// How long the page may take to answer a call of the host's.
inline constexpr Nanoseconds kPageAnswerLimit = std::chrono::seconds(1);

// The whole-number member `key` of the loaded note, if there is one.
inline std::optional<std::int64_t> noteInteger(const std::optional<nlohmann::json>& note,
                                               std::string_view key) {
  if (!note) return std::nullopt;
  return integer(member(*note, key), 0, kMaxSafeInteger);
}

// A page reply read as a genuine JSON boolean; none for anything else, the
// numbers 0 and 1 included.
inline std::optional<bool> genuineBool(const nlohmann::json* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

inline bool sessionIs(const std::optional<Binding>& binding, const std::string& session) {
  return binding && binding->sessionID() == session;
}

}  // namespace norvale::editor_host
