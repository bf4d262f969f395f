/*
 * Shares token creation, two tolerant member tests and the subsystem's throw; the tests answer
 * false for a missing or mistyped member.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/session/failures/FolderFilesFailure.h"

// Small helpers the parts of the folder documents share.
namespace norvale::folderfiles {

inline std::string newToken() {
  return crypto::UUID::random().lowercaseString();
}

// A genuine true at `key`.
inline bool isTrue(const nlohmann::json& record, std::string_view key) {
  const nlohmann::json* value = member(record, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Compares whole strings byte by byte, so case matters: an upper-case id doesn't equal its
// lower-case form.
inline bool textIs(const nlohmann::json& record, std::string_view key, std::string_view expected) {
  const std::string* value = stringAt(record, key);
  return value != nullptr && *value == expected;
}

[[noreturn]] inline void fail(FolderFilesFailure::Kind kind) {
  throw FolderFilesFailure(kind);
}

}  // namespace norvale::folderfiles
