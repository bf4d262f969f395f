/*
 * Decides whether a template editor command from the bridge may go further, from its action string
 * and JSON payload alone. The four opening actions are matched first, and whatever is left goes to
 * one helper that demands the generation and draft ids before it looks at the action. Each branch
 * pairs an exact key set with value checks that take a pointer, so a missing member and a wrong
 * type both end as false. No state is kept between calls.
 */
#include "features/summaries/templates-editor/TemplateEditorWire.h"

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/summaries/templates-editor/TemplateDraftFields.h"

namespace norvale {

namespace {

using nlohmann::json;

// Zero passes here, so a draft sequence, composition generation or catalog revision may still be
// at its start; version() below begins at 1.
bool sequence(const json* value) {
  return integer(value, 0, kMaxSafeInteger).has_value();
}

bool version(const json* value) {
  return integer(value, 1, kMaxSafeInteger).has_value();
}

// Parses the object just to learn whether fromWire accepts it, and drops the result. A throw means
// refusal; fields that parse but carry field errors, such as an empty name, still pass.
bool fieldsObject(const json* value) {
  if (value == nullptr || !value->is_object()) return false;
  try {
    TemplateDraftFields::fromWire(*value);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool templateName(const json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  // The limit counts Unicode scalars, not bytes: 100 copies of a three-byte character are 300
  // bytes and pass. No count means refusal, and it must be tested before it is dereferenced.
  const std::optional<std::size_t> count = unicodeScalarCount(text);
  return count && *count <= 100 && text.find('\0') == std::string::npos && hasNonBlankScalar(text);
}

const json* at(const json& payload, std::string_view key) {
  return member(payload, key);
}

// Both ids are checked before the action, so an unknown action and a known one with a bad id give
// the same false.
bool engineCommand(std::string_view action, const json& payload) {
  if (!draftUUID(at(payload, "editingGeneration")) || !draftUUID(at(payload, "clientDraftId"))) {
    return false;
  }
  if (action == "COMMIT_TEMPLATE_DRAFT") {
    return keys(payload, {"editingGeneration", "clientDraftId", "draftSeq", "fields"}) &&
           version(at(payload, "draftSeq")) && fieldsObject(at(payload, "fields"));
  }
  if (action == "TEMPLATE_COMPOSITION") {
    return keys(payload,
                {"editingGeneration", "clientDraftId", "compositionGeneration", "composing"}) &&
           sequence(at(payload, "compositionGeneration")) && draftBool(at(payload, "composing"));
  }
  if (action == "RETRY_TEMPLATE_SAVE" || action == "REQUEST_DELETE_TEMPLATE") {
    return keys(payload, {"editingGeneration", "clientDraftId"});
  }
  if (action == "RESOLVE_TEMPLATE_CONFLICT") {
    if (!keys(payload,
              {"editingGeneration", "clientDraftId", "serverVersion", "choice", "mergedFields"}) ||
        !version(at(payload, "serverVersion"))) {
      return false;
    }
    // The pointer is dereferenced below without a null test. That relies on keys() having already
    // required "mergedFields", so keep this after that check.
    const json* merged = at(payload, "mergedFields");
    // SERVER goes with an explicit JSON null and MERGED with parseable fields; any other pairing
    // is false.
    if (oneOf(at(payload, "choice"), {"SERVER"}) && merged->is_null()) return true;
    return oneOf(at(payload, "choice"), {"MERGED"}) && fieldsObject(merged);
  }
  if (action == "CONFIRM_DELETE_TEMPLATE") {
    return keys(payload, {"editingGeneration", "clientDraftId", "confirmationId", "confirmed"}) &&
           draftUUID(at(payload, "confirmationId")) && draftBool(at(payload, "confirmed"));
  }
  if (action == "SELECT_EDITED_TEMPLATE") {
    return keys(payload,
                {"editingGeneration", "clientDraftId", "draftSeq", "acknowledgedVersion"}) &&
           sequence(at(payload, "draftSeq")) && version(at(payload, "acknowledgedVersion"));
  }
  if (action == "TEMPLATE_CLOSE_READY") {
    return keys(payload, {"editingGeneration", "clientDraftId", "closeRequestId", "draftSeq",
                          "compositionGeneration", "composing"}) &&
           draftUUID(at(payload, "closeRequestId")) && sequence(at(payload, "draftSeq")) &&
           sequence(at(payload, "compositionGeneration")) && draftBool(at(payload, "composing"));
  }
  return false;
}

}  // namespace

bool draftUUID(const json* value) {
  return value != nullptr && value->is_string() &&
         crypto::UUID::isCanonical(value->get_ref<const std::string&>());
}

bool draftBool(const json* value) {
  return value != nullptr && value->is_boolean();
}

bool isTemplateOpeningAction(std::string_view action) {
  return action == "NEW_TEMPLATE" || action == "EDIT_TEMPLATE" || action == "COPY_TEMPLATE" ||
         action == "RECOVER_TEMPLATE_DRAFT";
}

bool validTemplateEditorCommand(std::string_view action, const json& payload) {
  // Must come before the NEW_TEMPLATE test, because empty() is also true for an empty array and
  // for JSON null.
  if (!payload.is_object()) return false;
  if (action == "NEW_TEMPLATE") return payload.empty();
  if (action == "EDIT_TEMPLATE") {
    return keys(payload, {"itemId", "itemVersion", "catalogRevision"}) &&
           draftUUID(at(payload, "itemId")) && version(at(payload, "itemVersion")) &&
           sequence(at(payload, "catalogRevision"));
  }
  if (action == "COPY_TEMPLATE") {
    return keys(payload, {"sourceId", "sourceVersion", "name", "catalogRevision"}) &&
           draftUUID(at(payload, "sourceId")) && version(at(payload, "sourceVersion")) &&
           sequence(at(payload, "catalogRevision")) && templateName(at(payload, "name"));
  }
  if (action == "RECOVER_TEMPLATE_DRAFT") {
    return keys(payload, {"clientDraftId"}) && draftUUID(at(payload, "clientDraftId"));
  }
  // Opening actions have to return before this point: their payloads carry no editing generation,
  // so engineCommand would refuse them.
  return engineCommand(action, payload);
}

}  // namespace norvale
