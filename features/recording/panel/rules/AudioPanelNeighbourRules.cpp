/*
 * Answers for the summary template editor by refusing it: `validTemplateEditorCommand` accepts no
 * command, and `validateTemplateEditingProjection` throws for a panel state that carries one of
 * the editor's four slots.
 */
#include "features/recording/panel/rules/AudioPanelNeighbourRules.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

// Presence alone is refused, so a slot holding null fails just as a filled one does.
void refuseSlots(const nlohmann::json& state, std::initializer_list<std::string_view> slots) {
  for (std::string_view slot : slots)
    if (member(state, slot)) throw BridgeFailure(BridgeFailure::Kind::badFrame);
}

}  // namespace

bool validTemplateEditorCommand(std::string_view, const nlohmann::json&) {
  return false;
}

void validateTemplateEditingProjection(const nlohmann::json& state) {
  refuseSlots(state, {"templateEditor", "templateDeleteConfirmation", "templateDraftInventory",
                      "templateOperation"});
}

}  // namespace norvale
