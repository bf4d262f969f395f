/*
 * Turns a reply listing summary variants into a NoteSummaryVariants, or throws invalidState when a
 * check made here fails. parse() fills a local object and returns it only after the last check, so
 * a caller never gets a partial list. Field checks come from SummaryTemplateItem, and require()
 * turns their empty results into refusals.
 */
#include "core/summaries/NoteSummaryVariants.h"

#include <nlohmann/json.hpp>
#include <set>

#include "core/audio/AudioCaptureFailure.h"
#include "core/summaries/SummaryTemplateItem.h"
#include "strict-json/BridgeValues.h"

namespace norvale {
namespace {

[[noreturn]] void refuse() {
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
}

template <class T>
T require(std::optional<T> value) {
  if (!value) refuse();
  return std::move(*value);
}

}  // namespace

NoteSummaryVariants NoteSummaryVariants::parse(const nlohmann::json& reply) {
  if (!keys(reply, {"items", "active_template_id", "has_input", "has_transcript"})) refuse();
  const nlohmann::json& items = reply.at("items");
  if (!items.is_array() || items.empty() || items.size() > maximumItems) refuse();
  NoteSummaryVariants variants;
  variants.hasInput_ = require(SummaryTemplateItem::boolean(member(reply, "has_input")));
  variants.hasTranscript_ = require(SummaryTemplateItem::boolean(member(reply, "has_transcript")));
  // A transcript counts as input, so has_transcript true with has_input false contradicts itself.
  if (variants.hasTranscript_ && !variants.hasInput_) refuse();

  std::set<std::string> seen;
  for (const auto& item : items) {
    if (!keys(item, {"template_id", "template_revision", "name", "saved"})) refuse();
    auto id = require(SummaryTemplateItem::uuid(member(item, "template_id")));
    // insert() reports false for an id already seen, so a repeated template refuses the whole
    // reply.
    if (!seen.insert(id).second) refuse();
    auto version = require(SummaryTemplateItem::integer(member(item, "template_revision"), 1));
    auto name = require(SummaryTemplateItem::text(member(item, "name"), 100, true));
    auto saved = require(SummaryTemplateItem::boolean(member(item, "saved")));
    variants.items_.push_back({{std::move(id), version, std::move(name)}, saved});
  }
  // The standard template must come first. front() has an element because an empty list was
  // refused above.
  if (variants.items_.front().templateChoice.id != SummaryTemplateChoice::standardID) refuse();

  // The active id is null or names a saved item: with A saved and B unsaved, A and null pass while
  // B is refused.
  const nlohmann::json& active = reply.at("active_template_id");
  if (active.is_string()) {
    const auto& id = active.get_ref<const std::string&>();
    bool savedItem = false;
    for (const auto& item : variants.items_)
      savedItem |= item.saved && item.templateChoice.id == id;
    if (!savedItem) refuse();
    variants.activeTemplateID_ = id;
  } else if (!active.is_null()) {
    refuse();
  }
  return variants;
}

}  // namespace norvale
