#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/check/WeakPtr.h"
#include "features/recording/panel/rules/DocumentTransitionEnvironment.h"
#include "features/recording/panel/rules/DocumentTransitions.h"

namespace norvale {

class RecordingEnvironment;
class AudioPanelHost;
class ModalityDocument;

// The application's policy on the two web documents of the main window that
// can be made inert, the shell page and the note editor, and its explicit
// transitions of both for the recording panel.
//
// The policy (synchronizeDocumentModality) makes the editor inert while
// something covers it (the recording panel as a sheet, a recipe or chat
// entry, a note's folder panel opening ...) and the shell with it unless
// the settings screen shows; it leaves both alone while an ended
// recording's summary is being written and while a transition of the
// current panel runs. A transition asks the pages and completes once, true
// only when every page present confirmed; a page that did not leaves the
// panel open with its modality failure line.
//
// Owned by the recording owner, which it reads through `Reach`. Main thread
// only; the page answers hold it weakly.
class DocumentModality final : public DocumentTransitionEnvironment {
 public:
  struct Reach {
    std::function<AudioPanelHost*()> panel;
    // The panel's identity, 0 without a panel.
    std::function<std::uint64_t()> panelIdentity;
    std::function<void()> refreshVisibleTemplateCatalogue;
  };

  DocumentModality(RecordingEnvironment& environment, Reach reach);
  ~DocumentModality() override;
  DocumentModality(const DocumentModality&) = delete;
  DocumentModality& operator=(const DocumentModality&) = delete;

  void synchronizeDocumentModality() override;
  // Makes the shell and the editor (each when present) inert or live for
  // the current panel; `completion` hears once whether every page
  // confirmed.
  void transitionDocuments(bool shellInhibited, bool editorInhibited,
                           std::function<void(bool)> completion);
  // Forgets the running transition (its panel went or was replaced); its
  // completion hears false.
  void abandon();
  bool transitionRunning() const { return transitions_.token().has_value(); }

  // DocumentTransitionEnvironment
  ModalityDocument* shellDocument() override;
  ModalityDocument* editorDocument() override;
  std::string context() const override;
  void setPanelModalityStatus(std::optional<std::string> text) override;
  void refreshVisibleTemplateCatalogue() override;
  void transitionChanged(const std::optional<std::string>& token) override;

 private:
  class ShellDocument;
  class EditorDocument;

  bool editorMustBeInert() const;
  void installFailureHandlers();

  RecordingEnvironment& environment_;
  const Reach reach_;
  std::unique_ptr<ShellDocument> shell_;
  std::unique_ptr<EditorDocument> editor_;
  // Last: answers of a destroyed modality find nothing.
  DocumentTransitions transitions_;
  // Main thread only, so callbacks and tasks tie to it weakly with these;
  // last member.
  WeakPtrFactory<DocumentModality> weakFactory_{this};
};

}  // namespace norvale
