#pragma once

#include <optional>
#include <string>

namespace norvale {

class ModalityDocument;

// What a document transition reaches in the application. Main thread only.
class DocumentTransitionEnvironment {
 public:
  virtual ~DocumentTransitionEnvironment() = default;

  // The documents of the window; null when it shows none.
  virtual ModalityDocument* shellDocument() = 0;
  virtual ModalityDocument* editorDocument() = 0;
  // Everything a transition is bound to, as one text: the identities (never
  // addresses) of the panel, shell, editor, window and session client, the
  // request generation, the shell's context epoch, the user and the
  // workspace. A transition whose context text changed is stale.
  virtual std::string context() const = 0;
  // Recomputes which documents must be inert, now that no transition runs.
  virtual void synchronizeDocumentModality() = 0;
  // Shows `text` on the recording panel's modality status line, or hides
  // the line; nothing without a panel.
  virtual void setPanelModalityStatus(std::optional<std::string> text) = 0;
  // Reads the template catalogue again when the panel shows it stale.
  virtual void refreshVisibleTemplateCatalogue() = 0;
  // The running transition's token changed (none once it ended).
  virtual void transitionChanged(const std::optional<std::string>& token) = 0;
};

}  // namespace norvale
