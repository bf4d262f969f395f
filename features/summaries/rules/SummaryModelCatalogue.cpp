/*
 * Reads the service's model list into a catalogue and works out which model the panel should show
 * as selected. parse() accepts or rejects a reply as a whole, and choose() then combines the
 * parsed entries with the stored preference and the current selection. Failures come back as an
 * empty optional, so the caller can keep what it already holds. selectable() works on a plain
 * entry list, such as the one choose() returns.
 */
#include "features/summaries/rules/SummaryModelCatalogue.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/summaries/rules/CaptureSummaryChoice.h"

namespace norvale {
namespace {

constexpr std::size_t kMaximumLabelCharacters = 200;

bool modelID(const nlohmann::json* value) {
  return value && value->is_string() &&
         CaptureSummaryChoice::validModelID(value->get_ref<const std::string&>());
}

// Availability is ignored, so an unavailable model can still be kept as the selection.
bool listed(const std::vector<SummaryModelCatalogue::Entry>& entries, const std::string& id) {
  return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
}

}  // namespace

nlohmann::json SummaryModelCatalogue::Entry::wire() const {
  return {{"id", id}, {"label", label}, {"available", available}};
}

std::optional<SummaryModelCatalogue> SummaryModelCatalogue::parse(const nlohmann::json& reply) {
  const nlohmann::json* models = member(reply, "models");
  if (!models || !models->is_array() || models->size() > maximumModels) return std::nullopt;
  const nlohmann::json* fallback = member(reply, "default_model_id");
  // The default needs a valid form but need not be among the models; choose() checks that before
  // using it.
  if (!modelID(fallback)) return std::nullopt;
  SummaryModelCatalogue catalogue;
  catalogue.defaultModelID_ = fallback->get<std::string>();
  for (const auto& model : *models) {
    const nlohmann::json* id = member(model, "id");
    const nlohmann::json* label = member(model, "label");
    const nlohmann::json* available = member(model, "available");
    // One bad model rejects the whole reply, so a partial catalogue is never returned.
    if (!modelID(id) || !label || !label->is_string() || !available || !available->is_boolean())
      return std::nullopt;
    catalogue.entries_.push_back(
        {id->get<std::string>(),
         graphemePrefix(label->get_ref<const std::string&>(), kMaximumLabelCharacters),
         available->get<bool>()});
  }
  return catalogue;
}

std::optional<SummaryModelCatalogue::Selection> SummaryModelCatalogue::choose(
    const std::string& currentSelection, const nlohmann::json& preference) const {
  // Works on a copy of the entries, leaving the catalogue itself unchanged when a model is
  // appended below.
  Selection selection{entries_, {}};
  const nlohmann::json* chosen = member(preference, "model_id");
  if (!chosen) return std::nullopt;
  if (chosen->is_null()) {
    if (listed(entries_, currentSelection))
      selection.selected = currentSelection;
    else if (listed(entries_, defaultModelID_))
      selection.selected = defaultModelID_;
    return selection;
  }
  if (!modelID(chosen)) return std::nullopt;
  const std::string id = chosen->get<std::string>();
  if (!listed(entries_, id)) {
    // With 99 entries the unlisted model becomes the 100th; with 100 there is no room and the
    // preference is refused.
    if (entries_.size() >= maximumModels) return std::nullopt;
    // The id doubles as the label, since the catalogue holds no name for it.
    selection.entries.push_back({id, id, false});
  }
  selection.selected = id;
  return selection;
}

bool SummaryModelCatalogue::selectable(const std::vector<Entry>& entries,
                                       const nlohmann::json* modelID) {
  // The parameter hides the helper of the same name, so the validity test is written out here.
  if (!modelID || !modelID->is_string() ||
      !CaptureSummaryChoice::validModelID(modelID->get_ref<const std::string&>()))
    return false;
  const auto& id = modelID->get_ref<const std::string&>();
  return std::any_of(entries.begin(), entries.end(),
                     [&](const Entry& entry) { return entry.available && entry.id == id; });
}

}  // namespace norvale
