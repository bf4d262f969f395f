/*
 * Turns the service's list of summary variants into a checked value, or throws without returning a
 * partly filled one. parse() checks the outer form and flags first, then each item in order, and
 * last the active template, which can only be judged against the items already read. Helpers that
 * return an empty optional for a bad field are turned into the failure by requireVariantValue().
 */
#include "features/summaries/rules/NoteSummaryVariants.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/json/BridgeValues.h"
#include "features/summaries/rules/SummaryReplyChecks.h"
#include "features/summaries/rules/SummaryTemplateItem.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using summaries::refuseInvalidState;

// Only an empty optional is refused; a field that was read as false passes through as a value.
template <class T>
T requireVariantValue(std::optional<T> value) {
  if (!value) refuseInvalidState();
  return std::move(*value);
}

}  // namespace

NoteSummaryVariants NoteSummaryVariants::parse(const nlohmann::json& reply) {
  if (!keys(reply, {"items", "active_template_id", "has_input", "has_transcript"}))
    refuseInvalidState();
  const nlohmann::json& items = reply.at("items");
  // Refusing an empty list here is also what makes front() valid after the loop.
  if (!items.is_array() || items.empty() || items.size() > maximumItems) refuseInvalidState();
  NoteSummaryVariants variants;
  variants.hasInput_ =
      requireVariantValue(SummaryTemplateItem::boolean(member(reply, "has_input")));
  variants.hasTranscript_ =
      requireVariantValue(SummaryTemplateItem::boolean(member(reply, "has_transcript")));
  // A transcript implies input, so the pair "transcript but no input" contradicts itself.
  if (variants.hasTranscript_ && !variants.hasInput_) refuseInvalidState();

  std::set<std::string> seen;
  for (const auto& item : items) {
    if (!keys(item, {"template_id", "template_revision", "name", "saved"})) refuseInvalidState();
    auto id = requireVariantValue(SummaryTemplateItem::uuid(member(item, "template_id")));
    // The set keeps its own copy of the id, which leaves `id` free to be moved into the item
    // below.
    if (!seen.insert(id).second) refuseInvalidState();
    auto version =
        requireVariantValue(SummaryTemplateItem::integer(member(item, "template_revision"), 1));
    auto name = requireVariantValue(SummaryTemplateItem::text(member(item, "name"), 100, true));
    auto saved = requireVariantValue(SummaryTemplateItem::boolean(member(item, "saved")));
    variants.items_.push_back({{std::move(id), version, std::move(name)}, saved});
  }
  if (variants.items_.front().templateChoice.id != SummaryTemplateChoice::standardID)
    refuseInvalidState();

  const nlohmann::json& active = reply.at("active_template_id");
  if (active.is_string()) {
    const auto& id = active.get_ref<const std::string&>();
    bool savedItem = false;
    // Matching the id is not enough: an item that is listed but not saved cannot be active. A null
    // active id leaves the member empty.
    for (const auto& item : variants.items_)
      savedItem |= item.saved && item.templateChoice.id == id;
    if (!savedItem) refuseInvalidState();
    variants.activeTemplateID_ = id;
  } else if (!active.is_null()) {
    refuseInvalidState();
  }
  return variants;
}

}  // namespace norvale
