#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "features/summaries/templates-editor/TemplateDraftFields.h"

namespace norvale {

// One summary template as the service returns it, read for editing: its id,
// version and contents, and whether the user may change it. A plain value.
struct TemplateItem {
  std::string id;  // lower-case UUID text
  std::int64_t version = 0;
  TemplateDraftFields fields;
  bool editable = false;

  // Reads the service's template object. Its shape (exact keys, canonical
  // id, strict integers and booleans) or contents the editor cannot hold
  // throw TemplateDraftFailure(invalid); a template that is not this
  // actor's private one nor a curated one throws unavailable. A curated
  // template's workspace sharing is read as private, since an edit of it
  // becomes the user's own copy. Any thread.
  static TemplateItem parse(const nlohmann::json& reply, const std::string& actor);
};

}  // namespace norvale
