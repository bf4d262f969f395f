#include "features/folders/rules/FolderHTTP.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "base/json/BridgeValues.h"
#include "base/text/InternetDateTime.h"
#include "base/text/UnicodeText.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderDeletionHTTP.h"
#include "features/folders/rules/FolderWire.h"
#include "features/folders/rules/FolderWireValues.h"

namespace norvale {

namespace {

using nlohmann::json;

bool control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Bounded text (BridgeValues::text) without the control scalars `forbidden`
// names.
bool field(std::string_view text, std::int64_t maximum, bool (*forbidden)(char32_t)) {
  const json value = std::string(text);
  if (!BridgeValues::text(&value, maximum, true)) return false;
  std::optional<std::u32string> scalars = unicodeScalars(text);
  if (!scalars) return false;
  for (char32_t c : *scalars) {
    if (forbidden(c)) return false;
  }
  return true;
}

bool nullValue(const json* value) {
  return value != nullptr && value->is_null();
}

using folders::counter;
using folders::flag;
using folders::requireValid;
using folders::word;

// Text of at most `maximum` whose trimmed form is not empty.
bool trimmedName(const json* value, std::int64_t maximum) {
  return BridgeValues::text(value, maximum, true) &&
         !FolderHTTP::trim(value->get_ref<const std::string&>()).empty();
}

bool nullOrUUID(const json* value) {
  return nullValue(value) || FolderHTTP::uuid(value);
}

bool nullOrText(const json* value, std::int64_t maximum) {
  return nullValue(value) || BridgeValues::text(value, maximum, true);
}

constexpr std::string_view kRecordKeys[] = {
    "id",          "kind",       "name", "version",     "member_user_ids",         "parent_id",
    "space_id",    "space_kind", "icon", "description", "effective_acl_source_id", "owner_id",
    "capabilities"};

constexpr std::string_view kLegacyCapabilities[] = {"can_create_root", "can_rename",
                                                    "can_add_meeting", "can_remove_meeting"};
constexpr std::string_view kV2Capabilities[] = {
    "can_create_root",  "can_rename", "can_add_meeting",    "can_remove_meeting",
    "can_create_child", "can_move",   "can_update_metadata"};
constexpr std::string_view kV3Capabilities[] = {
    "can_create_root",  "can_rename", "can_add_meeting",     "can_remove_meeting",
    "can_create_child", "can_move",   "can_update_metadata", "can_delete"};

std::span<const std::string_view> capabilityKeys(ContainerProjection projection) {
  switch (projection) {
    case ContainerProjection::managementV2:
      return kV2Capabilities;
    case ContainerProjection::managementV3:
      return kV3Capabilities;
    default:
      return kLegacyCapabilities;
  }
}

bool capability(const json& record, std::string_view key) {
  const json* capabilities = member(record, "capabilities");
  const json* value = capabilities ? member(*capabilities, key) : nullptr;
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace

std::string FolderHTTP::trim(std::string_view text) {
  std::optional<std::u32string> scalars = unicodeScalars(text);
  if (!scalars) return std::string(text);
  std::size_t begin = 0;
  std::size_t end = scalars->size();
  while (begin < end && isScriptWhiteSpaceOrLineTerminator((*scalars)[begin])) ++begin;
  while (end > begin && isScriptWhiteSpaceOrLineTerminator((*scalars)[end - 1])) --end;
  return utf8(std::u32string_view(*scalars).substr(begin, end - begin));
}

bool FolderHTTP::saveDraft(std::string_view name, std::string_view icon,
                           std::string_view description) {
  const std::string trimmed = trim(name);
  if (trimmed.empty()) return false;
  const auto anyControl = [](char32_t c) { return control(c); };
  const auto descriptionControl = [](char32_t c) {
    return control(c) && c != 0x09 && c != 0x0A && c != 0x0D;
  };
  return field(trimmed, 100, anyControl) && field(icon, 100, anyControl) &&
         field(description, 2000, descriptionControl);
}

bool FolderHTTP::uuid(const json* value) {
  return value != nullptr && value->is_string() &&
         value->get_ref<const std::string&>().size() == 36 && BridgeValues::uuid(value);
}

bool FolderHTTP::uuidList(const json* value, bool sorted) {
  if (value == nullptr || !value->is_array() || value->size() > 1000) return false;
  std::set<std::string_view> seen;
  const std::string* previous = nullptr;
  for (const json& element : *value) {
    if (!uuid(&element)) return false;
    const std::string& text = element.get_ref<const std::string&>();
    if (!seen.insert(text).second) return false;
    if (sorted && previous != nullptr && !(*previous < text)) return false;
    previous = &text;
  }
  return true;
}

const json& FolderHTTP::managed(const json& record, ContainerProjection projection) {
  requireValid(keys(record, kRecordKeys));
  const auto at = [&](std::string_view key) { return member(record, key); };
  requireValid(uuid(at("id")));
  const bool folder = word(at("kind"), "FOLDER");
  requireValid(folder || word(at("kind"), "SPACE"));
  requireValid(trimmedName(at("name"), 100));
  requireValid(counter(at("version")));
  requireValid(uuidList(at("member_user_ids"), false));
  requireValid(nullOrUUID(at("parent_id")) && nullOrUUID(at("space_id")));
  const json* spaceKind = at("space_kind");
  requireValid(nullValue(spaceKind) || word(spaceKind, "PRIVATE") || word(spaceKind, "TEAM") ||
               word(spaceKind, "CUSTOM"));
  requireValid(nullOrText(at("icon"), 100) && nullOrText(at("description"), 2000));
  requireValid(uuid(at("effective_acl_source_id")) && uuid(at("owner_id")));
  const json* capabilities = at("capabilities");
  const std::span<const std::string_view> names = capabilityKeys(projection);
  requireValid(capabilities != nullptr && keys(*capabilities, names));
  for (std::string_view key : names) requireValid(flag(member(*capabilities, key)));
  if (!supportsHierarchy(projection)) return record;

  if (folder) {
    requireValid(uuid(at("space_id")) && nullValue(spaceKind));
    const json* parent = at("parent_id");
    requireValid(nullValue(parent) || *parent != *at("id"));
  } else {
    requireValid(nullValue(at("parent_id")) && nullValue(at("space_id")) && !nullValue(spaceKind));
    if (projection == ContainerProjection::managementV3) {
      requireValid(!capability(record, "can_delete"));
    }
  }
  return record;
}

json FolderHTTP::item(const json& record, ContainerProjection projection,
                      const std::optional<std::string>& pathLabel, bool pathLoading) {
  managed(record, projection);
  requireValid(word(member(record, "kind"), "FOLDER"));
  json row = {{"id", record["id"]},
              {"name", record["name"]},
              {"icon", record["icon"]},
              {"description", record["description"]},
              {"version", record["version"]},
              {"canRename", capability(record, "can_rename")},
              {"canAdd", capability(record, "can_add_meeting")},
              {"canRemove", capability(record, "can_remove_meeting")}};
  if (!supportsHierarchy(projection)) return row;
  const bool root = record["parent_id"].is_null();
  row["hierarchy"] = {{"level", root ? "ROOT" : "CHILD"},
                      {"pathLabel", pathLabel ? json(*pathLabel) : json(nullptr)},
                      {"pathLoading", pathLoading},
                      {"canCreateChild", root && capability(record, "can_create_child")},
                      {"canMove", capability(record, "can_move")},
                      {"canUpdateMetadata", capability(record, "can_update_metadata")}};
  return row;
}

std::optional<std::string> FolderHTTP::cursor(const json* value) {
  requireValid(value != nullptr);
  if (value->is_null()) return std::nullopt;
  requireValid(value->is_string());
  const std::string& text = value->get_ref<const std::string&>();
  requireValid(!text.empty() && text.size() <= 4096);
  for (char c : text) requireValid(c >= 0x01 && c <= 0x7F);
  return text;
}

FolderHTTP::Destinations FolderHTTP::destinations(const json& reply) {
  requireValid(keys(reply, {"items", "next_cursor"}));
  const json& items = reply["items"];
  requireValid(items.is_array() && items.size() <= 100);
  Destinations page;
  std::set<std::string> seen;
  for (const json& record : items) {
    requireValid(
        keys(record, {"id", "kind", "label", "parent_id", "space_id", "version", "is_current"}));
    const auto at = [&](std::string_view key) { return member(record, key); };
    requireValid(uuid(at("id")) && seen.insert(record["id"].get<std::string>()).second);
    const bool space = word(at("kind"), "SPACE");
    requireValid(space || word(at("kind"), "FOLDER"));
    requireValid(trimmedName(at("label"), 100));
    requireValid(nullValue(at("parent_id")));
    requireValid(space ? nullValue(at("space_id")) : uuid(at("space_id")));
    requireValid(counter(at("version")) && flag(at("is_current")));
    page.records.push_back(record);
  }
  page.next = cursor(member(reply, "next_cursor"));
  return page;
}

std::optional<FolderHTTP::Date> FolderHTTP::expiry(const json* value) {
  if (!BridgeValues::text(value, 100, true)) return std::nullopt;
  std::optional<InternetDateTime> time =
      InternetDateTime::parse(value->get_ref<const std::string&>());
  if (!time || std::llabs(time->unixSeconds) > kMaxSafeInteger) return std::nullopt;
  return Date(std::chrono::seconds(time->unixSeconds)) +
         std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::nanoseconds(time->nanoseconds));
}

FolderHTTP::Preview FolderHTTP::preview(const json& reply) {
  requireValid(keys(reply, {"id", "token", "hash", "expires_at", "warnings", "affected_meeting_ids",
                            "affected_folder_ids", "affected_folder_document_ids"}));
  const auto at = [&](std::string_view key) { return member(reply, key); };
  requireValid(uuid(at("id")));
  const json* token = at("token");
  requireValid(token->is_string() &&
               FolderDeletionHTTP::tokenForm(token->get_ref<const std::string&>(), moveTokenTag));
  const json* hash = at("hash");
  requireValid(hash->is_string() && hash->get_ref<const std::string&>().size() == 64 &&
               std::all_of(hash->get_ref<const std::string&>().begin(),
                           hash->get_ref<const std::string&>().end(), folders::lowerHexDigit));
  std::optional<Date> expiresAt = expiry(at("expires_at"));
  requireValid(expiresAt.has_value());
  requireValid(*at("warnings") == json::array({std::string(retainedLinksNotice)}));
  for (std::string_view key :
       {"affected_meeting_ids", "affected_folder_ids", "affected_folder_document_ids"}) {
    requireValid(uuidList(at(key), false));
  }
  return Preview{reply["id"].get<std::string>(), token->get<std::string>(),
                 hash->get<std::string>(), *expiresAt};
}

}  // namespace norvale
