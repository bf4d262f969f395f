/*
 * Searches the blocks and their inlines in order and stops at the first text with a non-blank
 * character; a malformed part is skipped, so it cannot hide text that follows it.
 */
#include "features/summaries/rules/RawNotesContent.h"

#include <nlohmann/json.hpp>

#include "base/text/UnicodeText.h"

namespace norvale {

bool RawNotesContent::meaningful(const nlohmann::json& document) {
  if (!document.is_object()) return false;
  const auto blocks = document.find("blocks");
  if (blocks == document.end() || !blocks->is_array()) return false;
  for (const nlohmann::json& element : *blocks) {
    if (!element.is_object()) continue;
    // The wrapper is used only if "block" is an object; otherwise the element itself is read as
    // the block.
    const auto wrapped = element.find("block");
    const nlohmann::json& block =
        wrapped != element.end() && wrapped->is_object() ? *wrapped : element;
    const auto inlines = block.find("inlines");
    if (inlines == block.end() || !inlines->is_array()) continue;
    for (const nlohmann::json& item : *inlines) {
      if (!item.is_object()) continue;
      const auto text = item.find("text");
      if (text == item.end() || !text->is_string()) continue;
      if (hasNonBlankScalar(text->get_ref<const std::string&>())) return true;
    }
  }
  return false;
}

}  // namespace norvale
