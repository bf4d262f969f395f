/*
 * Types a meeting record's values once at construction and keeps the JSON beside them, so the
 * getters need no second look at it, while grants and equality still work on the record itself.
 */
#include "features/notes/document/rules/OpenNote.h"

#include <utility>

#include "base/json/BridgeValues.h"
#include "base/json/SameJSON.h"

namespace norvale {

namespace {

using nlohmann::json;

bool isTrue(const json* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace

std::optional<OpenNote> OpenNote::read(json record) {
  if (stringAt(record, "id") == nullptr) return std::nullopt;
  return OpenNote(std::move(record));
}

// Relies on read having found a text id, since the dereference below has no check of its own.
OpenNote::OpenNote(json record) : record_(std::move(record)) {
  id_ = *stringAt(record_, "id");
  if (const std::string* workspace = stringAt(record_, "workspace_id")) workspace_ = *workspace;
  canManage_ = isTrue(member(record_, "can_manage"));
  generation_ = integer(member(record_, "meeting_generation"), 0, kMaxSafeInteger);
  version_ = integer(member(record_, "version"), 0, kMaxSafeInteger);
}

bool OpenNote::grants(std::string_view right) const {
  const json* access = member(record_, "effective_access");
  return access != nullptr && access->is_object() && isTrue(member(*access, right));
}

void OpenNote::withdrawManage() {
  // Record and cached flag change together, or canManage() and the pages would disagree.
  record_["can_manage"] = false;
  canManage_ = false;
}

bool OpenNote::operator==(const OpenNote& other) const {
  return sameJSON(record_, other.record_);
}

}  // namespace norvale
