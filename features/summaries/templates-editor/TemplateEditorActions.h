#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace norvale {

// The actions the summary template editor's page posts through the
// recording panel's bridge.
inline constexpr std::array<std::string_view, 12> kTemplateEditorActions{
    "NEW_TEMPLATE",
    "EDIT_TEMPLATE",
    "COPY_TEMPLATE",
    "COMMIT_TEMPLATE_DRAFT",
    "TEMPLATE_COMPOSITION",
    "RETRY_TEMPLATE_SAVE",
    "REQUEST_DELETE_TEMPLATE",
    "RESOLVE_TEMPLATE_CONFLICT",
    "CONFIRM_DELETE_TEMPLATE",
    "SELECT_EDITED_TEMPLATE",
    "TEMPLATE_CLOSE_READY",
    "RECOVER_TEMPLATE_DRAFT"};

inline bool isTemplateEditorAction(std::string_view action) {
  return std::find(kTemplateEditorActions.begin(), kTemplateEditorActions.end(), action) !=
         kTemplateEditorActions.end();
}

}  // namespace norvale
