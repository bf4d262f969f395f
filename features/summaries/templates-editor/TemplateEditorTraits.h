#pragma once

#include "base/log/LogDomain.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "features/summaries/templates-editor/TemplateDraftRecord.h"

namespace norvale {

// What the summary template editor is to the sealed-draft editor core.
struct TemplateEditorTraits {
  using Record = TemplateDraftRecord;
  using Failure = TemplateDraftFailure;
  static constexpr log::Domain logDomain = log::Domain::summaries;
  static constexpr const char* draftName = "template";
  // The service holds the one close completion; a second ask is refused.
  static constexpr bool repeatsCloseRequest = false;
  // Its stored format keeps no durable sequence.
  static void markDurable(Record&) {}
};

}  // namespace norvale
