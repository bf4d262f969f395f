#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Clock.h"
#include "base/bridge/Binding.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"

// Helpers the editor host's exchanges with its page share.
namespace norvale::editor_host {

// How long the page may take to answer a call of the host's.
inline constexpr Nanoseconds kPageAnswerLimit = std::chrono::seconds(1);

// The most a snapshot's text may carry to the page.
inline constexpr std::size_t kSnapshotLimit = 33554432;

// The whole-number member `key` of `object`, if it has one.
inline std::optional<std::int64_t> wireInteger(const nlohmann::json& object, std::string_view key) {
  return integer(member(object, key), 0, kMaxSafeInteger);
}

inline bool stringEquals(const nlohmann::json& object, std::string_view key,
                         std::string_view expected) {
  const std::string* value = stringAt(object, key);
  return value && *value == expected;
}

inline std::string newUUID() {
  return crypto::UUID::random().lowercaseString();
}

// The text a snapshot of `document` carries: the canonical text of
// {"note": document}, written around the note's own text rather than from a
// wrapper object holding a copy of the note. None when the document cannot
// be written as JSON.
inline std::optional<std::string> snapshotText(const nlohmann::json& document) {
  try {
    const std::string note = canonicalJSONData(document);
    constexpr std::string_view open = "{\"note\":";
    std::string text;
    text.reserve(open.size() + note.size() + 1);
    text.append(open).append(note).push_back('}');
    return text;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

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
