/*
 * Works out the menu's JSON, its fingerprint and the result of a choice purely from the Facts
 * passed in, keeping no state between calls. The revision written into the slot comes back in the
 * chosen payload, and choose compares it with the current one.
 */
#include "features/summaries/rules/SummaryVariantsMenu.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

// Both the items and the active id go through this, so with canUse false the slot lists nothing
// even if variants are set.
const NoteSummaryVariants* shown(const SummaryVariantsMenu::Facts& facts) {
  return facts.canUse ? facts.variants : nullptr;
}

// A switch in progress is looked at first, then a pending generation; either one leaves at most
// its own item enabled. With neither, a saved item needs canSwitch and an unsaved one canGenerate.
bool enabled(const NoteSummaryVariants::Item& item, const SummaryVariantsMenu::Facts& facts) {
  const std::string& id = item.templateChoice.id;
  if (facts.switchingID) return id == *facts.switchingID && facts.canSwitch;
  if (facts.pendingID) return id == *facts.pendingID && facts.canGenerate;
  return item.saved ? facts.canSwitch : facts.canGenerate;
}

}  // namespace

nlohmann::json SummaryVariantsMenu::slot(const Facts& facts) {
  using json = nlohmann::json;
  const NoteSummaryVariants* variants = shown(facts);
  json items = json::array();
  json active = nullptr;
  if (variants) {
    for (const NoteSummaryVariants::Item& item : variants->items()) {
      items.push_back({{"templateId", item.templateChoice.id},
                       {"templateVersion", item.templateChoice.version},
                       {"label", item.templateChoice.name},
                       {"saved", item.saved},
                       {"enabled", enabled(item, facts)}});
    }
    if (variants->activeTemplateID()) active = *variants->activeTemplateID();
  }
  // A read error comes before the no-input hint. Variants that are absent without an error give an
  // empty message.
  std::string message;
  if (facts.canUse) {
    if (!facts.error.empty() || !variants)
      message = facts.error;
    else if (!variants->hasInput() && !facts.canGenerate)
      message = kNoInput;
  }
  return {{"revision", facts.revision},
          {"loading", facts.loading},
          {"activeTemplateId", active},
          {"items", std::move(items)},
          {"message", message}};
}

std::string SummaryVariantsMenu::fingerprint(const Facts& facts) {
  // An absent id leaves its place empty between the colons, so a pending X ends in ":X:" and a
  // switch to X in "::X".
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  return std::to_string(facts.revision) + ":" + flag(facts.loading) + ":" +
         flag(facts.canGenerate) + ":" + flag(facts.canSwitch) + ":" + flag(facts.canUse) + ":" +
         facts.pendingID.value_or("") + ":" + facts.switchingID.value_or("");
}

SummaryVariantsMenu::Decision SummaryVariantsMenu::choose(
    const SelectNoteSummaryTemplatePayload& chosen, const Facts& facts) {
  if (!facts.canUse || !facts.variants || chosen.menuRevision != facts.revision) return {};
  const NoteSummaryVariants::Item* item = nullptr;
  for (const NoteSummaryVariants::Item& candidate : facts.variants->items()) {
    if (candidate.templateChoice.id == chosen.templateId) {
      item = &candidate;
      break;
    }
  }
  if (!item || chosen.templateVersion != item->templateChoice.version) return {};
  if (facts.switchingID) {
    if (*facts.switchingID != item->templateChoice.id) return {};
    return {Choice::switchVariant, item->templateChoice};
  }
  // An absent pendingID equals no id. A saved item whose generation is pending leads to generate
  // again instead of a switch.
  if (facts.pendingID == item->templateChoice.id || !item->saved)
    return {Choice::generate, item->templateChoice};
  return {Choice::switchVariant, item->templateChoice};
}

}  // namespace norvale
