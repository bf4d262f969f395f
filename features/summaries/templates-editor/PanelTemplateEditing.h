#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/bridge/AudioCommand.h"
#include "features/summaries/templates-editor/TemplateEditorActions.h"

namespace norvale {

// The summary template editor of one recording panel, as the panel's
// recording coordinator uses it: the editor's own page commands, its draft
// inventory, and the panel state entries it contributes. The editor
// itself (its drafts and saves) lives behind this interface, in the
// summaries feature, which declares what a panel may ask of it. Main thread only.
class PanelTemplateEditing {
 public:
  virtual ~PanelTemplateEditing() = default;

  static bool isEditorAction(std::string_view action) { return isTemplateEditorAction(action); }

  // One editor command. `catalogueAllows` is asked before a new, edited,
  // copied or recovered template is opened; `presentationCurrent` before
  // and after each of the editor's own asynchronous steps.
  virtual void handle(const AudioCommand& command,
                      std::function<bool(const AudioCommand&)> catalogueAllows,
                      std::function<bool()> presentationCurrent) = 0;
  // Reads the stored draft ids again and reports the change.
  virtual void refreshInventory() = 0;
  // The editor's entries of the panel state: "templateEditor",
  // "templateOperation", "templateDeleteConfirmation",
  // "templateDraftInventory".
  virtual nlohmann::json projection() const = 0;
  // Editing was ended for this session.
  virtual bool invalid() const = 0;
  // The editor's context (account, note) is still the one it was made for.
  virtual bool current() const = 0;
  // The editor's status line.
  virtual std::string status() const = 0;
  // Raised each time entering the editor failed.
  virtual std::int64_t entryFailureRevision() const = 0;
  // An editor is being opened: navigation, closing and quitting wait.
  virtual bool isOpening() const = 0;
  // The panel that showed the editor went away; its drafts go on saving.
  virtual void suspendPresentation() = 0;
};

}  // namespace norvale
