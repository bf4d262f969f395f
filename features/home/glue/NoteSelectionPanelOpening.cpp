/*
 * Takes a panel over selected notes from the first guard to its service calls. A caller asks
 * refuses, takes a Context from begin, and hands it to settle, which runs the page and chat steps
 * as a task and ends in the caller's commit or in openingFailed. The token in
 * home_.noteFolderOpening marks the opening under way; it is still set when commit runs, so the
 * commit callback has to clear it. The Context is compared with the live state during the opening
 * and, through the panel's own condition, before its later requests.
 */
#include "features/home/glue/NoteSelectionPanelOpening.h"

#include <nlohmann/json.hpp>

#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/account/flows/AccountSession.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/folders/rules/FolderEntrySettlement.h"
#include "features/home/flows/HomeState.h"
#include "features/home/glue/HomeChat.h"
#include "features/home/glue/HomeNoteSelection.h"
#include "features/home/glue/NoteSelectionPanelOpeningEnvironment.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Shown for a settlement that did not commit, whichever step stopped it. refuses and begin turn an
// opening down without a message.
constexpr char kEntryChanged[] =
    "入力や送信の状態が変わったため、ノートの操作を開始しませんでした。"
    "入力を確定してもう一度お試しください。（確認コード: CHAT_SELECTION_ENTRY_CHANGED）";

// Makes the shell page inert (or live) and gives the page's confirmation.
CompletionAwaiter<bool> shellInert(WKDocumentModality& modality, bool inert) {
  return CompletionAwaiter<bool>([&modality, inert](Completion<bool> done, const TaskContext&) {
    modality.set(inert, true, [done](bool ok) { done.resolve(ok); });
    return std::function<void()>{};
  });
}

}  // namespace

NoteSelectionPanelOpening::NoteSelectionPanelOpening(
    HomeState& home, NoteSelectionPanelOpeningEnvironment& environment,
    HomeNoteSelection& selection, HomeChat& chat)
    : home_(home),
      environment_(environment),
      selection_(selection),
      chat_(chat),
      tasks_(std::make_unique<TaskScope>(environment.executor())) {}

// Defined here because TaskScope is only declared in the header, and unique_ptr needs the whole
// type to delete it.
NoteSelectionPanelOpening::~NoteSelectionPanelOpening() = default;

bool NoteSelectionPanelOpening::refuses(bool panelOpen) const {
  NoteSelectionPanelOpeningEnvironment& d = environment_;
  // noteFolderOpening covers the time between begin and commit, when there is no panel yet and
  // panelOpen is still false. audioCaptureRequiresEnd is the one query here that is not const, and
  // it is reached only when every term before it is false.
  return panelOpen || home_.noteFolderOpening || d.notePanelOpen() || d.selectedChatEntered() ||
         d.settingsOpen() || !d.account().client() || d.recordingPanelShown() ||
         d.audioCaptureRequiresEnd() || d.auxiliaryPanelUp() || d.metadataSheetUp() ||
         d.modalSurfaceUp() || d.foldersCannotLeave() || d.chatSending();
}

std::optional<NoteSelectionPanelOpening::Context> NoteSelectionPanelOpening::begin(
    std::optional<SelectedNoteSelection::Frozen> selection) {
  NoteSelectionPanelOpeningEnvironment& d = environment_;
  const std::shared_ptr<APIClient>& api = d.account().client();
  if (!api) return std::nullopt;
  Context context;
  // Names this one opening, so that a late result can be told from the result of another opening.
  context.token = crypto::UUID::random().lowercaseString();
  context.scope = signedInScope(d.account());
  context.requestGeneration = d.requestGeneration();
  context.contextEpoch = d.shellContextEpoch();
  context.client = api;
  context.screen = d.shellScreen();
  context.view = home_.pages.view;
  context.selection = std::move(selection);
  context.shellSerial = d.shellSerial();
  context.chatPanel = chat_.chatPanel();
  context.chatCoordinator = chat_.chatCoordinator();
  // The weak pointers alone cannot tell "there was no pane" from "the pane has gone since", as
  // both lock to null. These flags keep the two apart.
  context.hadChatPanel = chat_.chatPanel() != nullptr;
  context.hadChatCoordinator = chat_.chatCoordinator() != nullptr;
  // The values just copied match themselves, so what this tests is the rest: the selection (or the
  // trash list without one), a usable client, an operational shell, closed settings and no
  // termination. Nothing has been marked yet, so a refusal leaves nothing to undo.
  if (!current(context)) return std::nullopt;
  // Until the opening ends the selection is not editable and the
  // dispatcher drops every command.
  home_.noteFolderOpening = context.token;
  d.publishShell();
  return context;
}

// The panel appears only once the shell page is inert and the chat pane has
// handed over its draft, and only if nothing the opening was made for
// changed meanwhile.
void NoteSelectionPanelOpening::settle(Context context,
                                       std::function<void(const Context&)> commit) {
  const WeakPtr<NoteSelectionPanelOpening> weak = weak_.weakPtr();
  const std::string token = context.token;
  // Carries its own copy of the context and turns false once the owner is gone. It also turns
  // false when the token is cleared, even if everything else still matches.
  auto isCurrent = [weak, context] { return weak && weak->openingCurrent(context); };
  // The shell page goes still, then the chat pane hands over its draft; at
  // the end the pane's barrier and the documents' modality are given back.
  class PanelEntry final : public FolderEntryPreparation {
   public:
    PanelEntry(WeakPtr<NoteSelectionPanelOpening> owner, HomeChat& chat, Context context,
               std::string token, std::function<bool()> isCurrent)
        : owner_(std::move(owner)),
          chat_(chat),
          context_(std::move(context)),
          token_(std::move(token)),
          isCurrent_(std::move(isCurrent)) {}

    Task<bool> prepareDocument() override {
      if (!owner_) co_return false;
      WKDocumentModality* modality = owner_->environment_.shellModality();
      if (modality == nullptr) co_return false;
      co_return co_await shellInert(*modality, true);
    }
    bool documentCurrent() const override {
      if (!owner_) return false;
      WKDocumentModality* modality = owner_->environment_.shellModality();
      // The modality is looked up anew instead of being kept from prepareDocument, because the
      // shell page may have gone in between.
      return modality != nullptr && modality->acknowledged();
    }
    void prepareChat(std::function<void(bool)> done) override {
      // With no pane at the start there is no draft to take, and the step succeeds only if there
      // was no coordinator either. A pane without a coordinator, or either one gone since, gives
      // false.
      if (!context_.hadChatPanel) return done(!context_.hadChatCoordinator);
      std::shared_ptr<ChatHost> pane = context_.chatPanel.lock();
      std::shared_ptr<ChatCoordinator> flow = context_.chatCoordinator.lock();
      if (!context_.hadChatCoordinator || !pane || !flow) return done(false);
      chat_.handOverDraft(std::move(pane), std::move(flow), token_, isCurrent_, std::move(done));
    }
    void release() override {
      if (std::shared_ptr<ChatHost> pane = context_.chatPanel.lock(); context_.hadChatPanel && pane)
        chat_.releaseNavigation(pane, token_);
      // The page is not simply made live again: its inertness is worked out from the surfaces now
      // shown, which may include the new panel.
      if (NoteSelectionPanelOpening* owner = owner_.get())
        owner->environment_.synchronizeDocumentModality();
    }

   private:
    const WeakPtr<NoteSelectionPanelOpening> owner_;
    // The chat outlives every opening of the owner it belongs to.
    HomeChat& chat_;
    const Context context_;
    const std::string token_;
    const std::function<bool()> isCurrent_;
  };

  FolderEntrySettlement::Steps steps;
  steps.isCurrent = isCurrent;
  steps.preparation = std::make_shared<PanelEntry>(weak, chat_, context, token, isCurrent);
  // commit is skipped when the owner has gone, since the callback works on the owner's side.
  steps.commit = [weak, context, commit = std::move(commit)] {
    if (weak) commit(context);
  };
  // The values go in as parameters, not captures: a coroutine keeps its parameters in its own
  // frame, while captures would vanish with this temporary lambda.
  tasks_->spawn([](WeakPtr<NoteSelectionPanelOpening> weak, std::string token,
                   FolderEntrySettlement::Steps steps) -> Task<void> {
    const bool committed = co_await FolderEntrySettlement::run(std::move(steps));
    // The owner is looked up only after the wait, as it may have been destroyed meanwhile.
    if (NoteSelectionPanelOpening* self = weak.get(); !committed && self != nullptr)
      self->openingFailed(token);
  }(weak, token, std::move(steps)));
}

void NoteSelectionPanelOpening::openingFailed(const std::string& token) {
  NoteSelectionPanelOpeningEnvironment& d = environment_;
  // An opening that was already cleared or replaced ends silently: a failure for token A does
  // nothing while the state is empty or holds B.
  if (home_.noteFolderOpening != token) return;
  home_.noteFolderOpening.reset();
  d.setStatus(kEntryChanged);
  d.synchronizeDocumentModality();
  d.publishShell();
  chat_.updateHomeChat();
}

// Stricter than current: it also wants the token and the same chat pane and coordinator. It
// therefore holds only during the opening, while current goes on serving the open panel.
bool NoteSelectionPanelOpening::openingCurrent(const Context& context) const {
  // The test for a present pane comes first because an expired pointer locks to null and would
  // equal a missing pane. A pane lost since the start thus counts as a change.
  const bool samePane = context.hadChatPanel
                            ? chat_.chatPanel() && chat_.chatPanel() == context.chatPanel.lock()
                            : chat_.chatPanel() == nullptr;
  const bool sameFlow =
      context.hadChatCoordinator
          ? chat_.chatCoordinator() && chat_.chatCoordinator() == context.chatCoordinator.lock()
          : chat_.chatCoordinator() == nullptr;
  return current(context) && home_.noteFolderOpening == context.token && samePane && sameFlow;
}

bool NoteSelectionPanelOpening::current(const Context& context) const {
  NoteSelectionPanelOpeningEnvironment& d = environment_;
  const std::shared_ptr<APIClient> client = context.client.lock();
  if (!client) return false;
  // A frozen selection must still be current and of the same origin. Without one the context is a
  // restore, which is valid only on the trash view of the list.
  if (context.selection) {
    if (!selection_.selection().isCurrent(*context.selection) ||
        selection_.origin() != context.selection->origin)
      return false;
  } else if (d.shellScreen() != ShellScreen::list || home_.pages.view != HomeListView::trash) {
    return false;
  }
  // Any single difference ends the context: one taken at request generation 7 fails once the
  // environment reports 8. Two empty shell serials compare equal, but prepareDocument still
  // refuses when there is no shell page.
  return !d.terminating() && stillIn(d.account(), context.scope) &&
         d.requestGeneration() == context.requestGeneration &&
         d.shellContextEpoch() == context.contextEpoch && d.shellScreen() == context.screen &&
         home_.pages.view == context.view && !d.settingsOpen() && d.shellOperational() &&
         d.shellSerial() == context.shellSerial && isUsable(client->state());
}

// Not a coroutine: the request is checked and queued when the panel asks
// for it, and the task it returns owns everything it needs.
Task<json> NoteSelectionPanelOpening::call(const Context& context,
                                           std::function<bool(bool read)> sendable,
                                           std::string path, std::string method,
                                           std::optional<json> body, std::optional<std::string> key,
                                           QueryItems items, bool managed) {
  // The throws in this outer part reach the caller directly, before there is a task to await.
  std::shared_ptr<APIClient> client = context.client.lock();
  if (!client) throw SessionFailure(SessionFailure::Kind::ended);
  NativeSessionClient::Query query;
  for (auto& [name, value] : items) query.push_back({std::move(name), std::move(value)});
  // Only the exact text "GET" is a read; another spelling or method is queued as a change.
  const bool read = method == "GET";
  // Checked while queued and again right before the request leaves.
  auto current = [weak = weak_.weakPtr(), sendable, read] { return weak && sendable(read); };
  if (!current()) throw SessionFailure(SessionFailure::Kind::ended);
  // A request waiting in the queue does not keep the client alive; if the client has gone by its
  // turn, the work throws instead of sending.
  std::weak_ptr<APIClient> weakClient = client;
  std::function<Task<json>()> work = [weakClient, path, method, body, key, query, current,
                                      managed]() -> Task<json> {
    std::shared_ptr<APIClient> client = weakClient.lock();
    if (!client || !current()) throw SessionFailure(SessionFailure::Kind::ended);
    // The same condition in throwing form, passed down so that the client can test it closer to
    // sending.
    const auto check = [current] {
      if (!current()) throw SessionFailure(SessionFailure::Kind::ended);
    };
    if (managed)
      return client->native().containerCall(path, method, body, key, query,
                                            ContainerProjection::managementV3, check);
    return client->call(path, method, body, key, query, check);
  };
  // work holds its own copy of current, so the original can be moved into the queue.
  return environment_.queueFolderOperation(read, std::move(current), std::move(work));
}

}  // namespace norvale
