#pragma once

#include <cstddef>
#include <string_view>

#include "base/log/LogDomain.h"
#include "features/drafts/rules/DraftMutationFailure.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "features/summaries/templates-editor/TemplateDraftFields.h"
#include "features/summaries/templates-editor/TemplateDraftRecord.h"
#include "features/summaries/templates-editor/TemplateDraftRequest.h"
#include "features/summaries/templates-editor/TemplateEditingRequests.h"

namespace norvale {

class TemplateEditorCoordinator;

// What the summary template editor is to the sealed-draft editor and service
// cores.
struct TemplateEditorTraits {
  using Editor = TemplateEditorCoordinator;
  using Record = TemplateDraftRecord;
  using Fields = TemplateDraftFields;
  using Request = TemplateDraftRequest;
  using Failure = TemplateDraftFailure;
  using MutationFailure = DraftMutationFailure;
  static constexpr log::Domain logDomain = log::Domain::summaries;
  static constexpr const char* draftName = "template";
  // The service holds the one close completion; a second ask is refused.
  static constexpr bool repeatsCloseRequest = false;
  // Its stored format keeps no durable sequence.
  static void markDurable(Record&) {}
  // What the editing service sends and where.
  static constexpr std::size_t requestBodyLimit = kTemplateRequestBodyLimit;
  static constexpr std::string_view editingPath = kTemplateEditingPath;
  static bool deletes(const Request& request) { return request.operation() == "DELETE"; }
};

}  // namespace norvale
