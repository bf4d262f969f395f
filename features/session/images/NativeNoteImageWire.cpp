/*
 * Accepts or refuses a parsed note image request by fixing its key set first, then the block id
 * and both revisions, and last the action, which decides whether the preview token must be null or
 * must pass token().
 */
#include "features/session/images/NativeNoteImageWire.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/bridge/BridgeValues.h"
#include "base/json/BridgeValues.h"

namespace norvale {

bool NativeNoteImageWire::token(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool NativeNoteImageWire::request(const nlohmann::json& payload) {
  // This check has to stay first: the lines below dereference the action and token members without
  // a null test.
  if (!keys(payload,
            {"action", "block_id", "note_revision", "local_revision", "expected_preview_token"})) {
    return false;
  }
  if (!isUUID(member(payload, "block_id"))) return false;
  if (!integer(member(payload, "note_revision"), 0, kMaxSafeInteger)) return false;
  if (!integer(member(payload, "local_revision"), 0, kMaxSafeInteger)) return false;
  const nlohmann::json* action = member(payload, "action");
  if (!action->is_string()) return false;
  const std::string& name = action->get_ref<const std::string&>();
  const nlohmann::json* previewToken = member(payload, "expected_preview_token");
  // The token key must be present with a JSON null; leaving the key out has already been refused
  // above.
  if (name == "PREVIEW" || name == "COPY" || name == "DOWNLOAD") return previewToken->is_null();
  if (name == "RELEASE_PREVIEW") return token(previewToken);
  return false;
}

}  // namespace norvale
