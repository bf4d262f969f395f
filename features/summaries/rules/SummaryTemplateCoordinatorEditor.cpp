// The catalogue's side of the template editor: whether an editor command
// may go ahead, and what an editor's failed entry or a saved or deleted
// template does to the catalogue on show.

#include <nlohmann/json.hpp>

#include "features/summaries/rules/SummaryTemplateCoordinator.h"
#include "features/summaries/rules/SummaryTemplateItem.h"

namespace norvale {

nlohmann::json SummaryTemplateCoordinator::empty() {
  return {{"revision", 0},       {"selectionRevision", 0},
          {"loading", false},    {"loadFailed", false},
          {"status", ""},        {"query", ""},
          {"category", nullptr}, {"items", nlohmann::json::array()},
          {"hasMore", false},    {"detail", nullptr},
          {"selection", nullptr}};
}

bool SummaryTemplateCoordinator::admitsEditor(std::int64_t contextEpoch, const std::string& action,
                                              const nlohmann::json& payload) {
  synchronize();
  if (saving_ || closed_ || !host_.templatesCurrent() || !actor_ ||
      !host_.templateEditingAvailable() || contextEpoch != boundEpoch_)
    return false;
  // A draft kept on this device is the user's own work: it may be reopened
  // while the list loads.
  if (action == "RECOVER_TEMPLATE_DRAFT") return true;
  if (!idle()) return false;
  if (action == "NEW_TEMPLATE") return true;
  const bool copy = action == "COPY_TEMPLATE";
  if (!copy && action != "EDIT_TEMPLATE") return false;
  if (catalogRevision(payload) != generation_) return false;
  const SummaryTemplateItem* item =
      copy ? row(payload, "sourceId", "sourceVersion") : row(payload, "itemId", "itemVersion");
  if (item == nullptr) return false;
  return copy || item->canEdit;
}

void SummaryTemplateCoordinator::editorEntryFailed(const std::string& status) {
  synchronize();
  if (closed_ || !host_.templatesCurrent()) return;
  generation_ += 1;
  value_["revision"] = generation_;
  value_["loading"] = false;
  value_["status"] = status;
  changed();
}

void SummaryTemplateCoordinator::invalidateEdited(const std::string& id, bool deleted) {
  synchronize();
  if (closed_ || !host_.templatesCurrent()) return;
  generation_ += 1;
  value_["revision"] = generation_;
  value_["loading"] = false;
  staleCatalogue();
  if (selected_ && selected_->id == id) mark(*selected_, deleted ? "UNAVAILABLE" : "CHANGED");
  changed();
}

}  // namespace norvale
