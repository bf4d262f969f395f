#pragma once

#include <memory>

#include "features/recipes/glue/SummaryTemplateEditor.h"

namespace norvale {

class RecordingFlows;

// The summary template editor of `recording`'s panel, for the recipes owner;
// none when `recording` is not the application's recording owner. It holds
// the owner weakly: once the owner is gone it answers as for no editor.
std::unique_ptr<SummaryTemplateEditor> recordingTemplateEditor(
    const std::shared_ptr<RecordingFlows>& recording);

}  // namespace norvale
