/*
 * Checks the template editor's part of the panel state and throws at the first rule broken,
 * changing nothing. The editor is checked first, because the operation and the confirmation are
 * then compared with it and read its members without testing them again. Rules that span members
 * come after those of a single member: a hidden editor needs an explanation, and an operation
 * rules out a confirmation. The inventory stands apart from the other three.
 */
#include "features/summaries/templates-editor/TemplateEditingProjection.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/summaries/templates-editor/TemplateDraftFields.h"
#include "features/summaries/templates-editor/TemplateEditorWire.h"

namespace norvale {

namespace {

using nlohmann::json;

constexpr std::size_t kMaximumFieldErrors = 128;
constexpr std::size_t kMaximumInventory = 100;

// Throws instead of returning a result, so code after a require may rely on what it checked.
void require(bool condition) {
  if (!condition) throw BridgeFailure(BridgeFailure::Kind::badFrame);
}

bool present(const json* value) {
  return value != nullptr && !value->is_null();
}

std::optional<std::int64_t> sequenceOf(const json* value) {
  return integer(value, 0, kMaxSafeInteger);
}

// Versions start at 1 and sequences at 0: a conflict's serverVersion of 0 is refused, while the
// editor's baseVersion is read as a sequence and may be 0.
std::optional<std::int64_t> versionOf(const json* value) {
  return integer(value, 1, kMaxSafeInteger);
}

// Dereferences the pointer, so the key check has to come before it.
bool nullOrUUID(const json* value) {
  return value->is_null() || draftUUID(value);
}

// The wire reader's own refusal passes through.
void requireFields(const json* value) {
  require(value->is_object());
  // The parsed fields are thrown away; parsing is the check.
  TemplateDraftFields::fromWire(*value);
}

// "^(name|description|icon|category|modelPolicy(\.(mode|modelId))?|
// meetingContext|compiled|sections(\.([0-9]|[1-5][0-9])\.(id|title|instruction))?)$"
bool fieldPath(std::string_view path) {
  for (std::string_view whole :
       {"name", "description", "icon", "category", "modelPolicy", "modelPolicy.mode",
        "modelPolicy.modelId", "meetingContext", "compiled", "sections"}) {
    if (path == whole) return true;
  }
  constexpr std::string_view prefix = "sections.";
  if (path.substr(0, prefix.size()) != prefix) return false;
  path.remove_prefix(prefix.size());
  // "sections.59.title" has become "59.title" here and splits into "59" and "title". "sections.3"
  // has no dot left and is refused.
  const std::size_t dot = path.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view index = path.substr(0, dot);
  const std::string_view text = path.substr(dot + 1);
  const bool digits =
      !index.empty() && index.size() <= 2 &&
      std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; });
  // One digit, or two with a first digit from 1 to 5, gives 0 to 59 without leading zeros: "60"
  // and "05" both fail.
  const bool inRange = digits && (index.size() == 1 || (index[0] >= '1' && index[0] <= '5'));
  return inRange && (text == "id" || text == "title" || text == "instruction");
}

void validateEditor(const json& editor) {
  require(editor.is_object());
  // Comes before the reads below, some of which use at() or dereference the member directly.
  require(keys(editor, {"editingGeneration", "clientDraftId", "itemId", "draftSeq",
                        "acknowledgedSeq", "durableSeq", "baseVersion", "saveState", "fields",
                        "fieldErrors", "canSelect", "canDelete", "closePending", "conflict",
                        "closeRequestId", "compositionGeneration"}));
  require(draftUUID(member(editor, "editingGeneration")) &&
          draftUUID(member(editor, "clientDraftId")) && nullOrUUID(member(editor, "itemId")));
  const std::optional<std::int64_t> draftSeq = sequenceOf(member(editor, "draftSeq"));
  const std::optional<std::int64_t> acknowledgedSeq = sequenceOf(member(editor, "acknowledgedSeq"));
  const std::optional<std::int64_t> durableSeq = sequenceOf(member(editor, "durableSeq"));
  require(draftSeq && acknowledgedSeq && durableSeq && sequenceOf(member(editor, "baseVersion")) &&
          sequenceOf(member(editor, "compositionGeneration")));
  // Neither the server nor the disk can be ahead of the draft: with draftSeq 4, an acknowledgedSeq
  // of 5 is refused.
  require(*acknowledgedSeq <= *draftSeq && *durableSeq <= *draftSeq);
  const json* saveState = member(editor, "saveState");
  require(oneOf(saveState, {"LOCAL_DIRTY", "LOCAL_SAVED", "SAVING", "SAVED", "INVALID", "UNKNOWN",
                            "CONFLICT", "ERROR", "ACCESS_UNVERIFIED", "REVOKED"}));
  require(draftBool(member(editor, "canSelect")) && draftBool(member(editor, "canDelete")) &&
          draftBool(member(editor, "closePending")));
  require(nullOrUUID(member(editor, "closeRequestId")));
  const json& fieldErrors = editor.at("fieldErrors");
  require(fieldErrors.is_array() && fieldErrors.size() <= kMaximumFieldErrors);
  // Done before the fields are parsed, so an entry that is no object is reported as badFrame even
  // if the fields would raise TemplateDraftFailure.
  for (const json& entry : fieldErrors) require(entry.is_object());
  const json& fields = editor.at("fields");
  if (!fields.is_null()) requireFields(&fields);
  for (const json& entry : fieldErrors) {
    require(keys(entry, {"path", "message"}));
    const std::string* path = stringAt(entry, "path");
    require(path != nullptr && fieldPath(*path));
    // One fixed message is accepted, so no other text reaches the page through a field error.
    require(oneOf(member(entry, "message"), {kTemplateFieldErrorMessage}));
  }
  const json& conflict = editor.at("conflict");
  if (!conflict.is_null()) {
    require(keys(conflict, {"serverVersion", "baseFields", "serverFields", "localFields"}));
    require(versionOf(member(conflict, "serverVersion")).has_value());
    for (const char* key : {"baseFields", "serverFields", "localFields"}) {
      requireFields(&conflict.at(key));
    }
  }
  const bool hidden = fields.is_null();
  // These two states require hidden fields; the converse, that hidden fields need a reason, is
  // checked once the operation is known.
  if (oneOf(saveState, {"ACCESS_UNVERIFIED", "REVOKED"})) {
    require(hidden && conflict.is_null() && fieldErrors.empty());
  }
  // Without fields there is nothing to select, delete, compare or mark as wrong, whatever the save
  // state.
  if (hidden) {
    require(!editor.at("canSelect").get<bool>() && !editor.at("canDelete").get<bool>() &&
            conflict.is_null() && fieldErrors.empty());
  }
}

bool sameIdentity(const json& slot, const json& editor) {
  // Both ids must match: the same draft opened under another editing generation counts as another
  // editor.
  return slot.at("editingGeneration") == editor.at("editingGeneration") &&
         slot.at("clientDraftId") == editor.at("clientDraftId");
}

void validateOperation(const json& operation, const json* editor) {
  require(operation.is_object() && editor != nullptr);
  require(keys(operation, {"editingGeneration", "clientDraftId", "kind", "state"}));
  require(sameIdentity(operation, *editor));
  const json* kind = member(operation, "kind");
  const json* state = member(operation, "state");
  require(oneOf(kind, {"COPY", "DELETE"}) && oneOf(state, {"PENDING", "CLEANUP"}));
  // An operation under way blocks selecting and deleting, even when a pending deletion still shows
  // the fields.
  require(!editor->at("canSelect").get<bool>() && !editor->at("canDelete").get<bool>());
  const bool hidden = editor->at("fields").is_null();
  const json* saveState = member(*editor, "saveState");
  // A copy keeps its fields hidden while it waits, and its outcome is either still being sought or
  // unknown.
  if (oneOf(kind, {"COPY"})) {
    require(oneOf(state, {"PENDING"}) && hidden && oneOf(saveState, {"SAVING", "UNKNOWN"}));
  }
  // CLEANUP belongs to a deletion alone, with the fields hidden and the state ERROR.
  if (oneOf(state, {"CLEANUP"})) {
    require(oneOf(kind, {"DELETE"}) && hidden && oneOf(saveState, {"ERROR"}));
  }
}

void validateDeleteConfirmation(const json& confirmation, const json* editor,
                                bool operationPresent) {
  require(confirmation.is_object() && editor != nullptr);
  require(keys(confirmation, {"editingGeneration", "clientDraftId", "confirmationId", "itemName",
                              "baseVersion"}));
  require(sameIdentity(confirmation, *editor));
  require(draftUUID(member(confirmation, "confirmationId")));
  require(versionOf(member(confirmation, "baseVersion")) ==
          versionOf(member(*editor, "baseVersion")));
  const std::string* name = stringAt(confirmation, "itemName");
  require(name != nullptr && name->find('\0') == std::string::npos);
  // The limit counts Unicode scalars, not bytes: 100 three-byte characters pass at 300 bytes. A
  // text that yields no count is refused.
  const std::optional<std::size_t> length = unicodeScalarCount(*name);
  require(length && *length <= 100);
  require(!operationPresent);
}

void validateInventory(const json& inventory) {
  require(inventory.is_array() && inventory.size() <= kMaximumInventory);
  std::set<std::string> seen;
  for (const json& entry : inventory) {
    require(keys(entry, {"clientDraftId", "state"}));
    require(draftUUID(member(entry, "clientDraftId")));
    require(oneOf(member(entry, "state"), {"LOCAL", "PENDING", "UNVERIFIED"}));
    // insert reports false for an id already seen, which refuses a draft listed twice.
    require(seen.insert(entry.at("clientDraftId").get<std::string>()).second);
  }
}

}  // namespace

void validateTemplateEditingProjection(const json& state) {
  const json* editorSlot = member(state, "templateEditor");
  // A null editor is treated like a missing one, so the checks below see a single form of absence.
  const json* editor = present(editorSlot) ? editorSlot : nullptr;
  if (editor) validateEditor(*editor);

  const json* operationSlot = member(state, "templateOperation");
  const bool operationPresent = present(operationSlot);
  if (operationPresent) validateOperation(*operationSlot, editor);

  // Null fields with a state such as UNKNOWN pass validateEditor; they are refused here unless an
  // operation accounts for them.
  if (editor && editor->at("fields").is_null()) {
    require(operationPresent ||
            oneOf(member(*editor, "saveState"), {"ACCESS_UNVERIFIED", "REVOKED"}));
  }

  const json* confirmation = member(state, "templateDeleteConfirmation");
  if (present(confirmation)) validateDeleteConfirmation(*confirmation, editor, operationPresent);

  // Unlike the other three members, a null inventory is not absence: it reaches validateInventory
  // and fails as no array.
  if (const json* inventory = member(state, "templateDraftInventory")) {
    validateInventory(*inventory);
  }
}

}  // namespace norvale
