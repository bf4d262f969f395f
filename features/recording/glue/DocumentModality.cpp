/*
 * Decides when the shell page and the note editor take no input, and carries this out in two ways.
 * synchronizeDocumentModality works out the wanted state from the environment and sets both pages
 * without waiting for an answer, while transitionDocuments hands the request to
 * DocumentTransitions, which reaches the pages, the context and the status line through the
 * overrides here. Two small adapters look their page up at each request and answer false when it
 * is absent. A running transition of the current panel takes precedence over the computed state.
 */
#include "features/recording/glue/DocumentModality.h"

#include <utility>

#include "features/account/flows/AccountSession.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/editor/host/SummaryEditor.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/recipes/flows/RecipeFlows.h"
#include "features/recipes/flows/RecipeState.h"
#include "features/recording/flows/RecordingFlows.h"
#include "features/recording/glue/RecordingEnvironment.h"
#include "features/recording/panel/host/AudioPanelHost.h"
#include "features/recording/panel/rules/ModalityDocument.h"
#include "features/session/client/APIClient.h"
#include "features/shell/host/ShellHost.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/ui/MainWindow.h"

namespace norvale {

// The shell page's document: looked up at each request, so a replaced shell
// host is the one asked.
class DocumentModality::ShellDocument final : public ModalityDocument {
 public:
  explicit ShellDocument(RecordingEnvironment& environment) : environment_(environment) {}
  bool present() const { return environment_.shell() != nullptr; }
  void setInert(bool inert, std::function<void(bool)> answer) override {
    ShellHost* shell = environment_.shell();
    if (!shell) return answer(false);
    shell->documentModality().set(inert, true, std::move(answer));
  }

 private:
  RecordingEnvironment& environment_;
};

// The note editor's document. Its image editing stops before it goes inert;
// the host's own input flag follows the page's confirmation.
class DocumentModality::EditorDocument final : public ModalityDocument {
 public:
  explicit EditorDocument(RecordingEnvironment& environment) : environment_(environment) {}
  SummaryEditor* editor() const {
    NoteEditorHost* host = environment_.editor();
    return host ? host->summaryEditor() : nullptr;
  }
  void setInert(bool inert, std::function<void(bool)> answer) override {
    NoteEditorHost* host = environment_.editor();
    SummaryEditor* summary = host ? host->summaryEditor() : nullptr;
    // A host can exist without a summary editor. Both cases answer false at once, so the caller is
    // not left waiting for a page that cannot reply.
    if (!summary) return answer(false);
    if (inert) host->stopImageWork();
    summary->setModalInputInhibited(inert, true, std::move(answer));
  }

 private:
  RecordingEnvironment& environment_;
};

DocumentModality::DocumentModality(RecordingEnvironment& environment, Reach reach)
    : environment_(environment),
      reach_(std::move(reach)),
      shell_(std::make_unique<ShellDocument>(environment)),
      editor_(std::make_unique<EditorDocument>(environment)),
      transitions_(*this) {}

DocumentModality::~DocumentModality() = default;

ModalityDocument* DocumentModality::shellDocument() {
  // The adapter exists as long as this object, so presence is asked of the page and not of the
  // pointer.
  return shell_->present() ? shell_.get() : nullptr;
}

ModalityDocument* DocumentModality::editorDocument() {
  return editor_->editor() ? editor_.get() : nullptr;
}

// Joins the identities that a page's answer depends on, so a change in one of them gives a
// different string. Absent objects count as 0: no panel, shell serial 4, no editor, window 2,
// client 9, request generation 5, epoch 6, user "u" and workspace "w" give "0|4|0|2|9|5|6|u|w".
std::string DocumentModality::context() const {
  RecordingEnvironment& d = environment_;
  const NoteEditorHost* editor = d.editor();
  const MainWindow* window = d.mainWindow();
  const std::shared_ptr<APIClient>& client = d.account().client();
  return std::to_string(reach_.panelIdentity()) + "|" + std::to_string(d.shellSerial()) + "|" +
         std::to_string(editor ? editor->serial() : 0) + "|" +
         std::to_string(window ? window->identity() : 0) + "|" +
         std::to_string(client ? client->serial() : 0) + "|" +
         std::to_string(d.noteDocuments()->noteRequestGeneration()) + "|" +
         std::to_string(d.shellContextEpoch()) + "|" + d.account().userID() + "|" +
         d.account().workspace();
}

void DocumentModality::setPanelModalityStatus(std::optional<std::string> text) {
  if (AudioPanelHost* panel = reach_.panel()) panel->setModalityStatus(std::move(text));
}

void DocumentModality::refreshVisibleTemplateCatalogue() {
  if (reach_.refreshVisibleTemplateCatalogue) reach_.refreshVisibleTemplateCatalogue();
}

void DocumentModality::transitionChanged(const std::optional<std::string>& token) {
  environment_.setDocumentTransition(token);
}

void DocumentModality::transitionDocuments(bool shellInhibited, bool editorInhibited,
                                           std::function<void(bool)> completion) {
  transitions_.transition(shellInhibited, editorInhibited, reach_.panelIdentity(),
                          std::move(completion));
}

void DocumentModality::abandon() {
  transitions_.abandon();
}

bool DocumentModality::editorMustBeInert() const {
  RecordingEnvironment& d = environment_;
  const RecipeState& recipes = d.recipes();
  if (recipes.recipeEntryPending || d.otherScreenEntering()) return true;
  // A panel showing recordingDetails does not hold the editor by itself; the recipe conditions
  // below still can.
  if (const AudioPanelHost* panel = reach_.panel();
      panel && panel->presentationMode() != AudioPanelMode::recordingDetails)
    return true;
  // An opening result holds the editor before its panel counts as open. Once the panel is open,
  // the releasing flag lifts the hold early, so the editor can become live while the panel is
  // still closing. The recipe editor follows the same pattern below.
  if (recipes.recipeResultOpening) return true;
  if (d.recipeFlows().recipePanelOpen() && !recipes.recipeResultReleasing) return true;
  if (recipes.recipeEditorOpening) return true;
  return d.recipeFlows().recipeEditorOpen() && !recipes.recipeEditorReleasing;
}

void DocumentModality::installFailureHandlers() {
  // The handler is stored in hosts this object does not own, so it holds the modality weakly and
  // does nothing once that is gone. Without a panel a failure is dropped too.
  const WeakPtr<DocumentModality> self = weakFactory_.weakPtr();
  auto failed = [self] {
    DocumentModality* modality = self.get();
    if (modality && modality->reach_.panel()) modality->transitions_.modalityFailed();
  };
  if (ShellHost* shell = environment_.shell()) shell->onModalityFailure = failed;
  // The editor shows a lost modality on its own status line first.
  if (NoteEditorHost* host = environment_.editor())
    if (SummaryEditor* editor = host->summaryEditor()) editor->setModalityFailureHandler(failed);
}

void DocumentModality::synchronizeDocumentModality() {
  RecordingEnvironment& d = environment_;
  // An ended recording's summary holds both documents as they are.
  if (d.recordingFlows().recordingState().endSummaryOperation) return;
  if (transitions_.token()) {
    // With a transition owned by panel 3, a current identity of 3 leaves the pages to it. If panel
    // 4 has taken over, the old transition is abandoned and the policy below applies.
    if (transitions_.owner().value_or(0) == reach_.panelIdentity()) return;
    // The panel the transition was for went or was replaced.
    transitions_.abandon();
  }
  // Read after the abandon, whose completion may have changed the state this depends on.
  const bool editorInert = editorMustBeInert();
  // Repeated on each pass, so a shell or editor that was replaced since the last one gets its
  // handler.
  installFailureHandlers();
  // The settings screen is the shell page itself: it never goes inert then.
  if (ShellHost* shell = d.shell())
    shell->documentModality().set(editorInert && !d.settingsOpen(), false, nullptr);
  if (NoteEditorHost* host = d.editor()) {
    if (SummaryEditor* editor = host->summaryEditor()) {
      if (editorInert) host->stopImageWork();
      editor->setModalInputInhibited(editorInert, false, nullptr);
    }
  }
}

}  // namespace norvale
