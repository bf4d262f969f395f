#include "features/recording/glue/TemplateEditingGlue.h"

#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountSession.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/drafts/store/KeychainSealedDraftKeys.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/recipes/rules/RecipeDraftCheckout.h"
#include "features/recipes/rules/UnstoredDraftAlert.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/glue/RecordingEnvironment.h"
#include "features/recording/panel/host/AudioPanelHost.h"
#include "features/session/client/APIClient.h"
#include "features/summaries/rules/SummaryTemplateChoice.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "platform/secrets/GenericPasswordStore.h"

namespace norvale {

namespace {

using Ticket = TemplateEditingService::CloseTicket;

}  // namespace

TemplateEditingGlue::TemplateEditingGlue(RecordingEnvironment& environment,
                                         TemplateEditingReach& reach)
    : environment_(environment), reach_(reach) {}

TemplateEditingGlue::~TemplateEditingGlue() {
  exit_.reset();
  if (service_) {
    service_->invalidateAuthority(false);
    service_->setHost({});
  }
}

std::shared_ptr<TemplateEditingService> TemplateEditingGlue::service(
    const std::shared_ptr<APIClient>& client) {
  RecordingEnvironment& d = environment_;
  if (!client) return nullptr;
  const std::string actor = d.account().userID();
  const std::string workspace = d.account().workspace();
  if (service_ && !service_->invalid() && client_.lock() == client && actor_ == actor &&
      workspace_ == workspace)
    return service_;
  if (service_) {
    // Another session: the old one's editors end; their drafts stay for
    // the user they belong to. The panel hears that once; whatever the old
    // service says after (the recording may still hold it) is no longer
    // this glue's to hear.
    exit_.reset();
    service_->invalidateAuthority(false);
    service_->setHost({});
    service_.reset();
  }
  // The local draft condition, as for recipes: without the installed
  // developer build's local-mode launch there is no template editing.
  const std::optional<std::filesystem::path> checkout = d.templateDraftCheckout();
  if (!checkout) return nullptr;
  const std::filesystem::path root = RecipeDraftCheckout::templateDraftRoot(*checkout);
  try {
    if (!store_ || storeRoot_ != root) {
      store_.reset();
      keys_.reset();
      const std::function<std::shared_ptr<GenericPasswordStore>()> keychain = d.draftKeychain();
      if (!keychain) return nullptr;
      secrets_ = keychain();
      if (!secrets_) return nullptr;
      keys_ = std::make_unique<KeychainSealedDraftKeys>(*secrets_,
                                                        TemplateDraftTraits::keychainService);
      store_ = std::make_unique<TemplateDraftStore>(root, *keys_, d.draftFault());
      storeRoot_ = root;
    }
    const std::weak_ptr<APIClient> weakClient = client;
    const WeakPtr<RecordingEnvironment> weak = d.weakPtr();
    service_ = std::make_shared<TemplateEditingService>(
        d.executor(), TemplateDraftScope(client->normalizedOrigin(), actor, workspace), *store_,
        [weakClient](std::string path, std::string method, std::optional<nlohmann::json> body,
                     std::optional<std::string> key, TemplateEditingService::QueryItems query,
                     std::function<void()> beforeDispatch) -> Task<nlohmann::json> {
          std::shared_ptr<APIClient> held = weakClient.lock();
          if (!held) throw TemplateDraftFailure(TemplateDraftFailure::Kind::stale);
          return held->call(std::move(path), std::move(method), std::move(body), std::move(key),
                            NativeSessionClient::queryOf(std::move(query)),
                            std::move(beforeDispatch));
        },
        [weak, scope = SignedInScope{client->serial(), client->native().lifetimeIdentity(),
                                     workspace, actor}] {
          RecordingEnvironment* d = weak.get();
          return d && stillSignedInAs(d->account(), scope) && d->sessionUsable();
        });
  } catch (const std::exception& error) {
    log::warning(log::Domain::summaries,
                 std::string("summary template editing unavailable: ") + error.what());
    service_.reset();
    return nullptr;
  }
  client_ = client;
  actor_ = actor;
  workspace_ = workspace;
  exit_ = std::make_unique<TemplateEditorExitCoordinator<Ticket>>(d.executor());
  wire(*service_);
  service_->refreshInventory();
  return service_;
}

void TemplateEditingGlue::wire(TemplateEditingService& service) {
  service.setHost(hostFactory_.weakPtr());
}

void TemplateEditingGlue::templateEditingChanged() {
  if (panelGoing_) return;
  if (detached()) {
    reach_.publishDetachedTemplate();
    return;
  }
  if (std::shared_ptr<NativeAudioFlowCoordinator> flow = reach_.templateFlow())
    flow->publishTemplateEditing();
}

void TemplateEditingGlue::presentTemplateEditor() {
  present(AudioPanelMode::templateEditor);
}

void TemplateEditingGlue::templateDeliveryReplayed(const std::string& editingGeneration,
                                                   const std::string& clientDraftId) {
  deliveredAgain(editingGeneration, clientDraftId);
}

void TemplateEditingGlue::templateEditorDeleted() {
  AudioPanelHost* panel = reach_.templatePanel();
  if (panel == nullptr || panel->presentationMode() != AudioPanelMode::templateEditor ||
      environment_.settingsOpen())
    return;
  if (exit_) exit_->cancel();
  // Without its recording the panel has nothing else to show.
  if (detached()) {
    reach_.closeTemplatePanel();
    return;
  }
  present(AudioPanelMode::templates);
}

void TemplateEditingGlue::templateCatalogChanged(const std::string& templateID, bool deleted) {
  if (std::shared_ptr<NativeAudioFlowCoordinator> flow = reach_.templateFlow())
    flow->templateEdited(templateID, deleted);
}

void TemplateEditingGlue::templateCloseInvalidated() {
  // The ticket will not come: the exit waiting for it ends now.
  if (exit_) exit_->cancel();
}

// A used template becomes the recording's summary template; the editor
// then closes and the catalogue shows again.
bool TemplateEditingGlue::templateSelected(const TemplateEditingSelection& selection) {
  // A detached editor has no recording to hand a template to.
  if (detached()) return false;
  std::shared_ptr<NativeAudioFlowCoordinator> flow = reach_.templateFlow();
  if (!flow || !flow->prepareSummaryTemplateChoice(
                   SummaryTemplateChoice{selection.id, selection.version, selection.name}))
    return false;
  const WeakPtr<TemplateEditingGlue> self = weakFactory_.weakPtr();
  environment_.executor().post([self, selection] {
    TemplateEditingGlue* glue = self.get();
    if (!glue) return;
    glue->closeEditor([self, selection](bool closed) {
      TemplateEditingGlue* glue = self.get();
      if (glue && closed && glue->service_) glue->service_->consumeSelection(selection);
    });
  });
  return true;
}

void TemplateEditingGlue::present(AudioPanelMode mode) {
  AudioPanelHost* panel = reach_.templatePanel();
  if (panel == nullptr || panel->closed() || panel->presentationMode() == mode) return;
  panel->present(AudioPanelTab::summary, mode);
}

// The page sent again what the editor already took (it lost the state that
// told it so): the shown editor's state goes to it once more, while the
// panel still shows that editor to this session.
void TemplateEditingGlue::deliveredAgain(const std::string& generation, const std::string& draft) {
  RecordingEnvironment& d = environment_;
  AudioPanelHost* panel = reach_.templatePanel();
  if (!service_ || service_->invalid() || !service_->current() || panel == nullptr ||
      !reach_.templateFlow() || panel->presentationMode() != AudioPanelMode::templateEditor ||
      d.terminating() || d.settingsOpen() || !d.shellOperational() || !reach_.mainWindowFree())
    return;
  const nlohmann::json projected = service_->projection();
  const nlohmann::json* editor = member(projected, "templateEditor");
  const std::string* shownGeneration = editor ? stringAt(*editor, "editingGeneration") : nullptr;
  const std::string* shownDraft = editor ? stringAt(*editor, "clientDraftId") : nullptr;
  if (!shownGeneration || !shownDraft || *shownGeneration != generation || *shownDraft != draft)
    return;
  panel->reacknowledgeTemplateEditor(generation, draft);
}

bool TemplateEditingGlue::editorPresented() const {
  return service_ && service_->editor() != nullptr;
}

bool TemplateEditingGlue::closeEditor(std::function<void(bool)> done) {
  // The panel's own exits keep the pages as the panel has them.
  return runExit(
      true, true, [] { return true; }, std::move(done));
}

bool TemplateEditingGlue::requestExit(bool shellInhibited, bool editorInhibited,
                                      std::function<void(bool)> completion) {
  RecordingEnvironment& d = environment_;
  AudioPanelHost* panel = reach_.templatePanel();
  if (!service_ || panel == nullptr || !reach_.templateFlow() || d.settingsOpen()) return false;
  if (service_->invalid() || !service_->current() || service_->editor() == nullptr) {
    if (service_->isOpening())
      d.setNoteStatus("テンプレートを確認しています。少し待ってから操作してください。");
    return false;
  }
  // The exit holds only while the world that asked for it stands: the same
  // panel in the same mode, the same flow, account and workspace.
  const WeakPtr<RecordingEnvironment> weakEnvironment = d.weakPtr();
  const WeakPtr<AudioPanelHost> weakPanel = panel->weakPtr();
  const AudioPanelMode mode = panel->presentationMode();
  const std::weak_ptr<NativeAudioFlowCoordinator> flow = reach_.templateFlow();
  // The exit belongs to the account whose template it is, whichever client.
  const SignedInScope scope = signedInScope(d.account());
  const WeakPtr<TemplateEditingGlue> self = weakFactory_.weakPtr();
  auto stillCurrent = [weakEnvironment, weakPanel, mode, flow, scope, self] {
    RecordingEnvironment* held = weakEnvironment.get();
    AudioPanelHost* shown = weakPanel.get();
    TemplateEditingGlue* glue = self.get();
    const std::shared_ptr<NativeAudioFlowCoordinator> heldFlow = flow.lock();
    return held && shown && glue && heldFlow && !held->terminating() && !held->settingsOpen() &&
           glue->reach_.templatePanel() == shown && !shown->closed() &&
           shown->presentationMode() == mode && glue->reach_.templateFlow() == heldFlow &&
           stillAccount(held->account(), scope);
  };
  return runExit(shellInhibited, editorInhibited, std::move(stillCurrent), std::move(completion));
}

bool TemplateEditingGlue::runExit(bool shellInhibited, bool editorInhibited,
                                  std::function<bool()> stillCurrent,
                                  std::function<void(bool)> done) {
  if (!editorPresented() || !exit_) return false;
  const std::shared_ptr<TemplateEditingService> service = service_;
  const std::weak_ptr<TemplateEditingService> weak = service;
  const WeakPtr<TemplateEditingGlue> self = weakFactory_.weakPtr();
  const bool pagesStay = shellInhibited && editorInhibited;
  auto current = [weak, stillCurrent] {
    std::shared_ptr<TemplateEditingService> held = weak.lock();
    return held && !held->invalid() && held->current() && held->editor() != nullptr &&
           stillCurrent();
  };
  // Null once this exit was given up; and whether the person chose to go on
  // editing, which keeps the editor shown.
  const WeakPtr<TemplateEditingGlue> attempt = exitAttemptFactory_.weakPtr();
  auto keepEditor = std::make_shared<bool>(false);
  return exit_->request(
      current,
      [weak, self, current, attempt,
       keepEditor](TemplateEditorExitCoordinator<Ticket>::TicketCallback onTicket) {
        std::shared_ptr<TemplateEditingService> held = weak.lock();
        return held && held->requestClose([weak, self, current, attempt, keepEditor,
                                           onTicket](std::optional<Ticket> ticket) {
          std::shared_ptr<TemplateEditingService> again = weak.lock();
          TemplateEditingGlue* glue = self.get();
          if (!ticket && again && glue && again->closeRefusal()) {
            glue->askToCloseUnstored(*again->closeRefusal(), weak, current, onTicket, attempt,
                                     keepEditor);
            return;
          }
          onTicket(ticket);
        });
      },
      [weak](const Ticket& ticket) {
        std::shared_ptr<TemplateEditingService> held = weak.lock();
        return held && !held->invalid() && held->current() &&
               ticket.service == held->generation() && held->editor() != nullptr &&
               held->editor()->validatesClose(ticket.editor);
      },
      [self, pagesStay, shellInhibited,
       editorInhibited](TemplateEditorExitCoordinator<Ticket>::ReleaseCallback release) {
        TemplateEditingGlue* glue = self.get();
        if (glue == nullptr) {
          release(false);
          return;
        }
        if (pagesStay) {
          release(true);
          return;
        }
        glue->reach_.transitionTemplateDocuments(shellInhibited, editorInhibited,
                                                 std::move(release));
      },
      [weak](const Ticket& ticket) {
        std::shared_ptr<TemplateEditingService> held = weak.lock();
        return held && held->finishClose(ticket);
      },
      [self, weak, keepEditor] {
        if (TemplateEditingGlue* glue = self.get()) glue->exitAttemptFactory_.invalidateWeakPtrs();
        std::shared_ptr<TemplateEditingService> held = weak.lock();
        if (!held) return;
        held->cancelClose();
        if (*keepEditor) return;
        // A page that did not flush in time, or a close given up: the
        // editor is let go of here so a later exit finds none; its draft
        // and engine stay, and the panel says so.
        const bool shown = held->editor() != nullptr;
        held->suspendPresentation();
        if (shown) held->editorLetGo();
      },
      [self, pagesStay] {
        TemplateEditingGlue* glue = self.get();
        if (glue && !pagesStay) glue->reach_.restoreTemplateDocuments();
      },
      [self, keepEditor, done = std::move(done)](bool closed) {
        if (!closed)
          log::warning(log::Domain::summaries,
                       "the summary template editor could not be closed; its draft is kept");
        // A detached panel has no catalogue to go back to: it closes next.
        // An editor the person went back to stays shown.
        if (TemplateEditingGlue* glue = self.get();
            glue && !glue->detached() && (closed || !*keepEditor))
          glue->present(AudioPanelMode::templates);
        if (done) done(closed);
      });
}

// The draft the exit would close on cannot be stored: the person is asked
// (after this turn, outside the page's command) whether to go back to the
// editor, which then stays shown with its draft, or to close without what
// could not be stored. The exit's deadline waits meanwhile; an exit given
// up while the question is up ends as it was.
void TemplateEditingGlue::askToCloseUnstored(DraftStoreRefusal refusal,
                                             std::weak_ptr<TemplateEditingService> service,
                                             std::function<bool()> current,
                                             std::function<void(std::optional<Ticket>)> done,
                                             WeakPtr<TemplateEditingGlue> attempt,
                                             std::shared_ptr<bool> keepEditor) {
  if (exit_) exit_->holdDeadline();
  environment_.executor().post([attempt, refusal, service, current, done, keepEditor] {
    TemplateEditingGlue* glue = attempt.get();
    if (glue == nullptr) return;
    const bool keepEditing = glue->environment_.keepEditingUnstoredDraft(refusal);
    glue = attempt.get();
    if (glue == nullptr) return;
    if (glue->exit_) glue->exit_->resumeDeadline();
    std::shared_ptr<TemplateEditingService> held = service.lock();
    if (keepEditing) {
      *keepEditor = true;
      return done(std::nullopt);
    }
    if (!held || !current() || !held->abandonClose(done)) done(std::nullopt);
  });
}

bool TemplateEditingGlue::editorOpening() const {
  return service_ && !service_->invalid() && service_->isOpening();
}

void TemplateEditingGlue::cancelExit() {
  if (exit_) exit_->cancel();
}

bool TemplateEditingGlue::detached() const {
  return reach_.templateDetached();
}

bool TemplateEditingGlue::exitPending() const {
  return exit_ && exit_->isPending();
}

void TemplateEditingGlue::invalidate(bool purge) {
  if (exit_) exit_->cancel();
  if (!service_) return;
  const std::shared_ptr<TemplateEditingService> service = std::move(service_);
  // Quiet first: nothing the service reports while it ends reaches the
  // panel.
  service->setHost({});
  service->invalidateAuthority(purge);
  exit_.reset();
  // A panel left for this editor alone has nothing to show any more.
  if (detached()) reach_.closeTemplatePanel();
}

bool TemplateEditingGlue::requestPresentation(AudioPanelMode mode) {
  AudioPanelHost* panel = reach_.templatePanel();
  if (panel == nullptr || panel->presentationMode() != AudioPanelMode::templateEditor ||
      mode == AudioPanelMode::templateEditor || !editorPresented())
    return false;
  const WeakPtr<TemplateEditingGlue> self = weakFactory_.weakPtr();
  closeEditor([self, mode](bool) {
    if (TemplateEditingGlue* glue = self.get()) glue->present(mode);
  });
  return true;
}

void TemplateEditingGlue::panelGone() {
  // The panel is being torn down: what the service reports meanwhile must
  // not publish into it (that would close it again from inside its close).
  if (panelGoing_) return;
  panelGoing_ = true;
  if (exit_) exit_->cancel();
  if (service_) service_->suspendPresentation();
  panelGoing_ = false;
}

}  // namespace norvale
