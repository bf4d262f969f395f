#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace norvale {

// The document an edit transfer of the note editor page carries: the edit's
// id, the page's local revision and the save request for the service. The
// request's block operations are the save flow's to judge; here only their
// number is bounded. A plain value made only by read().
struct EditDocument {
  static constexpr std::size_t maximumOperations = 500;

  std::string editID;
  std::int64_t localRevision = 0;
  // Exactly "base_revision", "base_order_version" and "block_operations".
  nlohmann::json request;

  // The edit of `document` (untrusted, from an admitted transfer): exactly
  // the keys "edit_id" (a lower-case UUID), "local_revision" (0 ... 2^53 -
  // 1) and "request", an object with exactly "base_revision" and
  // "base_order_version" (0 ... 2^53 - 1) and "block_operations" (1 ... 500
  // objects). None for anything else. Never throws.
  static std::optional<EditDocument> read(const nlohmann::json& document);
};

}  // namespace norvale
