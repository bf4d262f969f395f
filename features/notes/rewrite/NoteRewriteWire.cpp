#include "features/notes/rewrite/NoteRewriteWire.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/document/rules/CanonicalNoteContent.h"

namespace norvale {

namespace {

constexpr std::size_t kMaxNoteBlocks = 1000;
// The largest note the editor page takes in one document.
constexpr std::size_t kMaxNoteBytes = 25165824;

bool stringEquals(const nlohmann::json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

bool count(const nlohmann::json* value, std::int64_t minimum) {
  return integer(value, minimum, kMaxSafeInteger).has_value();
}

// The restored block pairs of an undo or redo: at most 1000, each a
// {source_block_id, restored_block_id} pair of lower-case UUIDs, neither
// side repeated across pairs.
bool restoredBlocks(const nlohmann::json* value) {
  if (value == nullptr || !value->is_array() || value->size() > 1000) return false;
  std::set<std::string> sources;
  std::set<std::string> restored;
  for (const nlohmann::json& pair : *value) {
    if (!keys(pair, {"source_block_id", "restored_block_id"})) return false;
    const nlohmann::json* source = member(pair, "source_block_id");
    const nlohmann::json* target = member(pair, "restored_block_id");
    if (!NoteRewriteWire::uuid(source) || !NoteRewriteWire::uuid(target)) return false;
    if (!sources.insert(source->get<std::string>()).second) return false;
    if (!restored.insert(target->get<std::string>()).second) return false;
  }
  return true;
}

}  // namespace

bool NoteRewriteWire::uuid(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.size() != 36) return false;
  std::optional<crypto::UUID> parsed = crypto::UUID::parse(text);
  return parsed && parsed->lowercaseString() == text;
}

bool NoteRewriteWire::hash(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool NoteRewriteWire::historyRequest(const nlohmann::json& payload) {
  if (!keys(payload,
            {"operation_id", "candidate_id", "candidate_version", "history_version", "direction",
             "local_revision", "selection_revision", "revision", "order_version", "prepared_token",
             "source_content_sha256", "target_content_sha256", "restored_block_ids"})) {
    return false;
  }
  auto at = [&](std::string_view key) { return member(payload, key); };
  return uuid(at("operation_id")) && uuid(at("candidate_id")) && uuid(at("prepared_token")) &&
         count(at("candidate_version"), 1) && count(at("history_version"), 1) &&
         oneOf(at("direction"), {"UNDO", "REDO"}) && count(at("local_revision"), 0) &&
         count(at("selection_revision"), 0) && count(at("revision"), 0) &&
         count(at("order_version"), 0) && hash(at("source_content_sha256")) &&
         hash(at("target_content_sha256")) && restoredBlocks(at("restored_block_ids"));
}

bool NoteRewriteWire::receipt(const nlohmann::json& payload) {
  auto at = [&](std::string_view key) { return member(payload, key); };
  if (!uuid(at("operation_id")) || !uuid(at("transfer_id")) || !uuid(at("candidate_id")) ||
      !count(at("candidate_version"), 1)) {
    return false;
  }
  const nlohmann::json* disposition = at("disposition");
  if (stringEquals(disposition, "PREPARED")) {
    return keys(payload,
                {"disposition", "operation_id", "transfer_id", "candidate_id", "candidate_version",
                 "prepared_token", "local_revision", "prospective_sha256"}) &&
           uuid(at("prepared_token")) && count(at("local_revision"), 0) &&
           hash(at("prospective_sha256"));
  }
  if (stringEquals(disposition, "APPLIED")) {
    return keys(payload,
                {"disposition", "operation_id", "transfer_id", "candidate_id", "candidate_version",
                 "prepared_token", "local_revision", "revision", "order_version"}) &&
           uuid(at("prepared_token")) && count(at("local_revision"), 0) &&
           count(at("revision"), 0) && count(at("order_version"), 0);
  }
  if (stringEquals(disposition, "REJECTED")) {
    if (!keys(payload, {"disposition", "operation_id", "transfer_id", "stage", "candidate_id",
                        "candidate_version", "publication", "code"})) {
      return false;
    }
    if (!oneOf(at("publication"), {"UNPUBLISHED", "UNCONFIRMED"})) return false;
    if (stringEquals(at("stage"), "PREPARE")) {
      return stringEquals(at("code"), "NOTE_REWRITE_PREPARATION_FAILED") &&
             stringEquals(at("publication"), "UNPUBLISHED");
    }
    return stringEquals(at("stage"), "COMMITTED") &&
           stringEquals(at("code"), "NOTE_REWRITE_PUBLICATION_UNCONFIRMED");
  }
  return false;
}

bool NoteRewriteWire::canonicalNote(const nlohmann::json& note, std::string_view meeting,
                                    std::string_view kind) {
  if (!keys(note, {"meeting_id", "kind", "revision", "order_version", "blocks",
                   "origin_annotations", "evidence_links"}))
    return false;
  const nlohmann::json* blocks = member(note, "blocks");
  if (blocks == nullptr || !blocks->is_array() || blocks->size() > kMaxNoteBlocks) return false;
  try {
    CanonicalNoteContent::meaningful(note, meeting, kind);
    return canonicalJSONSize(nlohmann::json{{"note", note}}) <= kMaxNoteBytes;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace norvale
