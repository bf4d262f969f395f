#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/lifecycle/TemplateEditorExitCoordinator.h"
#include "features/recording/glue/TemplateEditingReach.h"
#include "features/recording/panel/rules/AudioPanelPresentation.h"
#include "features/summaries/templates-editor/service/TemplateEditingHost.h"
#include "features/summaries/templates-editor/service/TemplateEditingService.h"

namespace norvale {

class APIClient;
class RecordingEnvironment;
class AudioPanelHost;
class GenericPasswordStore;
class KeychainSealedDraftKeys;
class NativeAudioFlowCoordinator;

// The recording panel's summary template editor in the application: the
// session's template editing service (remade when the account, workspace
// or client changes), its sealed drafts kept, as the recipes', only by a
// local-mode launch of the installed developer build (DeveloperCheckout),
// and its ties to the panel: an opened editor switches the panel to the
// editor, leaving the editor (another mode, a used template, closing the
// panel) goes through the close handshake so the draft is flushed first,
// and a page that never answers is given up after the exit's deadline.
//
// Main thread only; reaches the owner that made it, which outlives it.
class TemplateEditingGlue final : private TemplateEditingHost {
 public:
  TemplateEditingGlue(RecordingEnvironment& environment, TemplateEditingReach& reach);
  ~TemplateEditingGlue() override;
  TemplateEditingGlue(const TemplateEditingGlue&) = delete;
  TemplateEditingGlue& operator=(const TemplateEditingGlue&) = delete;

  // The service of the environment's current session for `client`; none when
  // drafts cannot be kept on this machine (not the developer build's local
  // launch, no keyring).
  std::shared_ptr<TemplateEditingService> service(const std::shared_ptr<APIClient>& client);

  bool editorPresented() const;
  // The page asked for `mode` while the editor shows: the editor is closed
  // first and the mode shown after. True when taken here.
  bool requestPresentation(AudioPanelMode mode);
  // Closes the presented editor through the handshake; `done(true)` once it
  // is closed, `done(false)` when it could not be (the editor was then let
  // go of, its draft kept). False when no close could start.
  bool closeEditor(std::function<void(bool)> done);
  // The panel that showed the editor is gone.
  void panelGone();

  // The application's exits (quitting, navigating, signing out, closing
  // the panel from outside): the editor closes through the handshake, the
  // shell and note editor pages take the given modality, and `completion`
  // hears once whether the editor closed. False when refused now (no
  // editor, still opening, an exit pending, settings open); `completion`
  // is then never called.
  bool requestExit(bool shellInhibited, bool editorInhibited, std::function<void(bool)> completion);
  bool editorOpening() const;
  bool exitPending() const;
  // Gives up a pending exit (its completion hears false).
  void cancelExit();
  // The session's service as made last; none before or after it.
  const std::shared_ptr<TemplateEditingService>& currentService() const { return service_; }
  // Ends the session's template editing: a pending exit is given up, the
  // service loses its authority (`purge` also removes the user's local
  // drafts) and the next use makes a new one.
  void invalidate(bool purge);

 private:
  void wire(TemplateEditingService& service);
  // TemplateEditingHost: what the service reports reaches the panel.
  void templateEditingChanged() override;
  void presentTemplateEditor() override;
  void templateEditorDeleted() override;
  void templateDeliveryReplayed(const std::string& editingGeneration,
                                const std::string& clientDraftId) override;
  void templateCloseInvalidated() override;
  void templateCatalogChanged(const std::string& templateID, bool deleted) override;
  bool templateSelected(const TemplateEditingSelection& selection) override;
  void present(AudioPanelMode mode);
  bool detached() const;
  void deliveredAgain(const std::string& generation, const std::string& draft);
  bool runExit(bool shellInhibited, bool editorInhibited, std::function<bool()> stillCurrent,
               std::function<void(bool)> done);
  void askToCloseUnstored(
      DraftStoreRefusal refusal, std::weak_ptr<TemplateEditingService> service,
      std::function<bool()> current,
      std::function<void(std::optional<TemplateEditingService::CloseTicket>)> done,
      WeakPtr<TemplateEditingGlue> attempt, std::shared_ptr<bool> keepEditor);

  RecordingEnvironment& environment_;
  TemplateEditingReach& reach_;
  std::shared_ptr<GenericPasswordStore> secrets_;
  std::unique_ptr<KeychainSealedDraftKeys> keys_;
  std::unique_ptr<TemplateDraftStore> store_;
  std::filesystem::path storeRoot_;
  std::shared_ptr<TemplateEditingService> service_;
  std::weak_ptr<APIClient> client_;
  std::string actor_;
  std::string workspace_;
  std::unique_ptr<TemplateEditorExitCoordinator<TemplateEditingService::CloseTicket>> exit_;
  bool panelGoing_ = false;
  // Its pointers also turn null when the exit in progress is given up, so
  // that nothing still queued for that exit asks the person anything.
  WeakPtrFactory<TemplateEditingGlue> exitAttemptFactory_{this};
  WeakPtrFactory<TemplateEditingHost> hostFactory_{this};
  WeakPtrFactory<TemplateEditingGlue> weakFactory_{this};
};

}  // namespace norvale
