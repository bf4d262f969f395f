/*
 * Answers a note rewrite's questions about the application and carries out its effects through the
 * delegate reference it holds. The queries cache nothing: each reads the delegate's state at the
 * time of the call, so answers from before and after an alert or a service call can differ.
 * Service requests go out on the account's current client, while status text goes to the note
 * state and adopted notes to the notes owner. `makeNoteRewrite` assembles the coordinator, taking
 * the transport and the `current` check from its caller.
 */
#include "app/owners/chat/AppRewriteEnvironment.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/AccountSessionIdentity.h"
#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "base/async/Clock.h"
#include "base/crypto/UUID.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/rewrite/RewriteEditor.h"
#include "features/notes/rewrite/coordinator/ServiceNoteRewriteCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ApplicationControl.h"
#include "platform/ui/MainWindow.h"

namespace norvale {

// Only a reference is kept, so the delegate has to outlive this object.
AppRewriteEnvironment::AppRewriteEnvironment(AppDelegate& delegate) : delegate_(delegate) {}

std::optional<std::uint64_t> AppRewriteEnvironment::window() const {
  const MainWindow* window = delegate_.windows().window;
  if (window == nullptr) return std::nullopt;
  return window->identity();
}

std::shared_ptr<RewriteEditor> AppRewriteEnvironment::editor() const {
  const auto& editor = delegate_.windows().editor;
  return editor ? editor->rewriteEditor() : nullptr;
}

std::optional<std::uint64_t> AppRewriteEnvironment::client() const {
  return accountClientSerial(delegate_.account());
}

std::optional<std::string> AppRewriteEnvironment::sessionLifetime() const {
  return accountSessionLifetime(delegate_.account());
}

// Returned by value, so a caller can keep it to compare after the account has changed.
std::string AppRewriteEnvironment::userID() const {
  return delegate_.account().userID;
}

std::string AppRewriteEnvironment::workspace() const {
  return delegate_.account().workspace;
}

// Borrowed pointer into the open note, null when none is open; it must not be held across anything
// that can close or replace the note.
const nlohmann::json* AppRewriteEnvironment::meeting() const {
  const std::optional<OpenNote>& open = delegate_.note().open;
  return open ? &open->record() : nullptr;
}

std::string AppRewriteEnvironment::loadedKind() const {
  return std::string(rawValue(delegate_.note().kind));
}

ShellScreen AppRewriteEnvironment::shellScreen() const {
  return delegate_.shellScreen();
}

bool AppRewriteEnvironment::terminating() const {
  return delegate_.launch().terminating;
}

bool AppRewriteEnvironment::sessionUsable() const {
  return delegate_.sessionUsable();
}

bool AppRewriteEnvironment::mainWindowVisible() const {
  const MainWindow* window = delegate_.windows().window;
  return window != nullptr && window->presence().visible;
}

// A missing window also gives false, so false alone does not mean that a window is on screen.
bool AppRewriteEnvironment::mainWindowMiniaturised() const {
  const MainWindow* window = delegate_.windows().window;
  return window != nullptr && window->presence().minimized;
}

bool AppRewriteEnvironment::overviewPresented() const {
  return delegate_.windows().missionControlPresented;
}

bool AppRewriteEnvironment::shellOperational() const {
  return delegate_.windows().shellOperational;
}

bool AppRewriteEnvironment::settingsOpen() const {
  return delegate_.settings().settingsOpen;
}

bool AppRewriteEnvironment::surfaceUp() const {
  return delegate_.owners().activity->metadataSheet().has_value() ||
         delegate_.windows().auxiliaryPanel != nullptr || delegate_.modalSurfaceUp();
}

bool AppRewriteEnvironment::documentTransition() const {
  return delegate_.windows().documentTransition.has_value();
}

bool AppRewriteEnvironment::recipeOrTemplateEditing() const {
  RecipeFlows& recipes = *delegate_.owners().recipes;
  return recipes.recipePanelOpen() || recipes.recipeEditorOpen() || recipes.templateEditorOpen() ||
         recipes.templateOpening();
}

bool AppRewriteEnvironment::applicationActive() const {
  return delegate_.services().application.isActive();
}

bool AppRewriteEnvironment::rewritePresentationAvailable() const {
  // `window()` is tested for holding a value, not for the value itself, so an identity of 0 still
  // passes. With no window `!mainWindowMiniaturised()` is true, so that test cannot replace the
  // two before it.
  return window() && mainWindowVisible() && !mainWindowMiniaturised() && !overviewPresented() &&
         applicationActive();
}

void AppRewriteEnvironment::showChat() {
  delegate_.owners().home->showChat();
}

// Not a coroutine itself: without a client the `SessionFailure` is thrown at the call, before
// there is a task to await.
Task<nlohmann::json> AppRewriteEnvironment::call(std::string path, std::string method,
                                                 std::optional<nlohmann::json> body,
                                                 std::optional<std::string> key,
                                                 ChatCoordinatorClosures::QueryItems query,
                                                 std::function<void()> beforeDispatch) {
  std::shared_ptr<APIClient> api = delegate_.account().api;
  if (!api) throw SessionFailure(SessionFailure::Kind::ended);
  return api->call(std::move(path), std::move(method), std::move(body), std::move(key),
                   NativeSessionClient::queryOf(std::move(query)), std::move(beforeDispatch));
}

// The error is dropped when there is no client or the client has no handler set.
void AppRewriteEnvironment::connectionFailed(std::exception_ptr error) {
  const auto& api = delegate_.account().api;
  if (api && api->onConnectionFailure) api->onConnectionFailure(std::move(error));
}

bool AppRewriteEnvironment::confirm(const std::string& message, const std::string& informativeText,
                                    const std::string& cancelButton,
                                    const std::string& confirmButton) {
  // The shell page's commands issued before or under the alert are stale
  // once it is answered.
  AppDelegate& d = delegate_;
  // This advance retires the commands issued before the alert, the one after `run` those issued
  // while it was up, so neither can stand in for the other.
  d.advanceShellContextEpoch();
  d.publishShell(false);
  const AlertChoice choice =
      d.services().alerts.run(AlertRequest{message, informativeText, cancelButton, confirmButton});
  d.advanceShellContextEpoch();
  d.publishShell(false);
  // `cancelButton` is passed before `confirmButton`, so only the second choice agrees; any other
  // result counts as a refusal.
  return choice == AlertChoice::second;
}

void AppRewriteEnvironment::setStatus(std::string text) {
  delegate_.note().status = std::move(text);
  delegate_.publishShell(false);
}

void AppRewriteEnvironment::adoptLatestNote(const nlohmann::json& meeting,
                                            const nlohmann::json& note, const std::string& id,
                                            const std::string& kind) {
  AppDelegate& d = delegate_;
  // The client and request generation are read now, not when the rewrite began, whereas the id and
  // kind are the caller's.
  d.owners().notes->adoptAuthoritativeNote(meeting, note, id, kind, d.account().api,
                                           d.note().requestGeneration, false);
}

// Gives null unless there is a transport, a `current` check and a live editor; `interaction` may
// be empty. The editor is checked for this moment only: the coordinator is handed the weak
// pointer, so the editor can still go away later.
std::shared_ptr<NoteRewriteCoordinator> AppRewriteEnvironment::makeNoteRewrite(
    const std::string& meeting, const std::string& kind, std::weak_ptr<RewriteEditor> editor,
    ChatCoordinatorClosures::Transport call, std::function<bool()> current,
    std::function<bool()> interaction) {
  if (!call || !current || editor.expired()) return nullptr;
  ServiceNoteRewriteCoordinator::Dependencies dependencies;
  // Borrowed from the services, which must outlive the coordinator's use of it.
  dependencies.executor = &delegate_.services().main;
  dependencies.call = std::move(call);
  dependencies.clock = &SystemClock::shared();
  dependencies.current = std::move(current);
  // Generates a new random key on each call, so no two requests share one by reusing this closure.
  dependencies.newKey = [] { return crypto::UUID::random().lowercaseString(); };
  auto rewrite = std::make_shared<ServiceNoteRewriteCoordinator>(meeting, kind, std::move(editor),
                                                                 std::move(dependencies));
  if (interaction) rewrite->bindInteraction(std::move(interaction), nullptr);
  return rewrite;
}

}  // namespace norvale
