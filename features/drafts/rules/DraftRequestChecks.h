#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace norvale {

// What a draft record's pending request must look like to be the request
// an editor sends, for the parts the recipe and template editors share: the
// paths of the shared templates-and-recipes collection and the bodies of a
// save, a copy and a deletion. Each says whether a value fits; the record
// decides what a misfit means. Plain functions; any thread.
struct DraftRequestChecks {
  // 0 to 2^53 - 1: a value a JSON reader on the other side keeps exactly.
  static bool inSafeRange(std::int64_t value);

  // `collection` + "/" + `itemId`.
  static std::string itemPath(std::string_view collection, const std::string& itemId);
  // "/v1/templates-recipes/{canonical UUID}/copies"; empty pieces between
  // slashes are passed over.
  static bool isCopyPath(std::string_view path);

  // Exactly "workspace_id", "base_version" and "contents", the workspace
  // and the base version the record's (the contents are each editor's).
  static bool saveBodyFits(const nlohmann::json& body, const std::string& workspace,
                           std::int64_t baseVersion);
  // Exactly "workspace_id", "source_revision" (1 or more) and "name", the
  // workspace the record's and the name `name` (canonically equivalent).
  static bool copyBodyFits(const nlohmann::json& body, const std::string& workspace,
                           const std::string& name);
  // Exactly "expected_version", the record's base version.
  static bool deletionBodyFits(const nlohmann::json& body, std::int64_t baseVersion);
};

}  // namespace norvale
