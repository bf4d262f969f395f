#pragma once

#include <string>

#include "features/summaries/templates-editor/service/TemplateEditingSelection.h"

namespace norvale {

// What the template editing service tells the panel that shows it: its
// state changed, an editor is to be shown or was deleted, a delivery came
// again, a close will not be confirmed, the catalogue changed, a saved
// template was chosen. Main thread only; every call may re-enter the
// service, and the host may let go of the service from any of them.
class TemplateEditingHost {
 public:
  virtual ~TemplateEditingHost() = default;

  // The projection may have changed.
  virtual void templateEditingChanged() = 0;
  // An editor opened and is to be shown.
  virtual void presentTemplateEditor() = 0;
  // The shown editor's template was deleted.
  virtual void templateEditorDeleted() = 0;
  // A delivery the shown editor had already taken came again.
  virtual void templateDeliveryReplayed(const std::string& editingGeneration,
                                        const std::string& clientDraftId) = 0;
  // The close ticket the panel waits for will not come.
  virtual void templateCloseInvalidated() = 0;
  // A template was saved (`deleted` false) or deleted.
  virtual void templateCatalogChanged(const std::string& templateID, bool deleted) = 0;
  // A saved template was offered to the recording; true when it was taken.
  virtual bool templateSelected(const TemplateEditingSelection& selection) = 0;
};

}  // namespace norvale
