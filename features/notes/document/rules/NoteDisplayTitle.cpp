/*
 * Returns the stored title or one fixed fallback; a missing, non-string or blank title ends in the
 * same fallback, so callers need no error path.
 */
#include "features/notes/document/rules/NoteDisplayTitle.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"

namespace norvale {

std::string displayTitle(const nlohmann::json& metadata) {
  const nlohmann::json* title = member(metadata, "title");
  if (title != nullptr && title->is_string() &&
      hasNonBlankScalar(title->get_ref<const std::string&>())) {
    return title->get<std::string>();
  }
  return "無題のノート";
}

}  // namespace norvale
