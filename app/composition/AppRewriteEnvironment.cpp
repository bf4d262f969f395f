/*
 * Answers the note rewrite binding's questions from live application state and carries out its
 * effects. The queries read the windows, launch flags, account and owners afresh at each call and
 * store nothing, so an answer holds only for the moment it is given. Effects go the other way:
 * service calls through the session's client, questions through the alerts, and status texts and
 * adopted notes into the notes owner. makeNoteRewrite joins a caller's transport and checks with
 * the application's executor, clock and key source into one coordinator.
 */
#include "app/composition/AppRewriteEnvironment.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/AppOwners.h"
#include "app/AppServices.h"
#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "base/async/Clock.h"
#include "base/crypto/UUID.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/notes/rewrite/RewriteEditor.h"
#include "features/notes/rewrite/coordinator/ServiceNoteRewriteCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "features/settings/flows/SettingsFlows.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ApplicationControl.h"
#include "platform/ui/MainWindow.h"

namespace norvale {

std::optional<std::uint64_t> AppRewriteEnvironment::window() const {
  const MainWindow* window = parts_.windows.window;
  if (window == nullptr) return std::nullopt;
  return window->identity();
}

// Null both while there is no editor host and when the host has no rewrite side, so callers need
// to test only one pointer.
std::shared_ptr<RewriteEditor> AppRewriteEnvironment::editor() const {
  const auto& editor = parts_.windows.editor;
  return editor ? editor->rewriteEditor() : nullptr;
}

std::optional<std::uint64_t> AppRewriteEnvironment::client() const {
  return accountClientSerial(parts_.account);
}

std::optional<std::string> AppRewriteEnvironment::sessionLifetime() const {
  return accountSessionLifetime(parts_.account);
}

std::string AppRewriteEnvironment::userID() const {
  return parts_.account.userID();
}

std::string AppRewriteEnvironment::workspace() const {
  return parts_.account.workspace();
}

// Points into the open note's own record instead of copying it, so the pointer must not be kept
// past a change of the open note. Null when no note is open.
const nlohmann::json* AppRewriteEnvironment::meeting() const {
  const std::optional<OpenNote>& open = parts_.owners.notes->openedNote();
  return open ? &open->record() : nullptr;
}

std::string AppRewriteEnvironment::loadedKind() const {
  return std::string(rawValue(parts_.owners.notes->noteKind()));
}

ShellScreen AppRewriteEnvironment::shellScreen() const {
  return parts_.delegate.shellScreen();
}

bool AppRewriteEnvironment::terminating() const {
  return parts_.launch.terminating;
}

bool AppRewriteEnvironment::sessionUsable() const {
  return parts_.delegate.sessionUsable();
}

// Without a main window this and mainWindowMiniaturised are both false, so "not miniaturised"
// alone does not mean that a window is there.
bool AppRewriteEnvironment::mainWindowVisible() const {
  const MainWindow* window = parts_.windows.window;
  return window != nullptr && window->presence().visible;
}

bool AppRewriteEnvironment::mainWindowMiniaturised() const {
  const MainWindow* window = parts_.windows.window;
  return window != nullptr && window->presence().minimized;
}

bool AppRewriteEnvironment::overviewPresented() const {
  return parts_.windows.missionControlPresented;
}

bool AppRewriteEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

bool AppRewriteEnvironment::settingsOpen() const {
  return parts_.owners.settings->settingsOpen();
}

bool AppRewriteEnvironment::surfaceUp() const {
  return parts_.owners.activity->metadataSheet().has_value() ||
         parts_.windows.auxiliaryPanel != nullptr || parts_.delegate.modalSurfaceUp();
}

bool AppRewriteEnvironment::documentTransition() const {
  return parts_.windows.documentTransition.has_value();
}

// A template that is still opening counts as editing too, not only an editor already on screen.
bool AppRewriteEnvironment::recipeOrTemplateEditing() const {
  RecipeFlows& recipes = *parts_.owners.recipes;
  return recipes.recipePanelOpen() || recipes.recipeEditorOpen() || recipes.templateEditorOpen() ||
         recipes.templateOpening();
}

bool AppRewriteEnvironment::applicationActive() const {
  return parts_.services.application.isActive();
}

// Every condition must hold at once. The window test asks whether there is an identity, not what
// it is, so an identity of 0 still counts as a window.
bool AppRewriteEnvironment::rewritePresentationAvailable() const {
  return window() && mainWindowVisible() && !mainWindowMiniaturised() && !overviewPresented() &&
         applicationActive();
}

void AppRewriteEnvironment::showChat() {
  parts_.owners.home->showChat();
}

Task<nlohmann::json> AppRewriteEnvironment::call(std::string path, std::string method,
                                                 std::optional<nlohmann::json> body,
                                                 std::optional<std::string> key,
                                                 ChatCoordinatorClosures::QueryItems query,
                                                 std::function<void()> beforeDispatch) {
  std::shared_ptr<APIClient> api = parts_.account.client();
  // This is a plain function that hands on the client's task, not a coroutine, so an ended session
  // throws at the call itself, before any task exists.
  if (!api) throw SessionFailure(SessionFailure::Kind::ended);
  return api->call(std::move(path), std::move(method), std::move(body), std::move(key),
                   NativeSessionClient::queryOf(std::move(query)), std::move(beforeDispatch));
}

// Reports to the handler of the current client; without a client or a handler the error is
// dropped.
void AppRewriteEnvironment::connectionFailed(std::exception_ptr error) {
  const auto& api = parts_.account.client();
  if (api && api->onConnectionFailure) api->onConnectionFailure(std::move(error));
}

bool AppRewriteEnvironment::confirm(const std::string& message, const std::string& informativeText,
                                    const std::string& cancelButton,
                                    const std::string& confirmButton) {
  // The shell page's commands issued before or under the alert are stale
  // once it is answered.
  DelegateOperations& d = parts_.delegate;
  d.advanceShellContextEpoch();
  d.publishShell(false);
  // The request lists the cancel button first and the confirm button second, so only
  // AlertChoice::second means yes and any other choice is a refusal.
  const AlertChoice choice = parts_.services.alerts.run(
      AlertRequest{message, informativeText, cancelButton, confirmButton});
  d.advanceShellContextEpoch();
  d.publishShell(false);
  return choice == AlertChoice::second;
}

void AppRewriteEnvironment::setStatus(std::string text) {
  parts_.owners.notes->setNoteStatus(std::move(text));
  parts_.delegate.publishShell(false);
}

// The client and the note request generation are read at this moment, so the adoption goes in
// under the current request and not under one from when the rewrite began.
void AppRewriteEnvironment::adoptLatestNote(const nlohmann::json& meeting,
                                            const nlohmann::json& note, const std::string& id,
                                            const std::string& kind) {
  parts_.owners.notes->adoptAuthoritativeNote(meeting, note, id, kind, parts_.account.client(),
                                              parts_.owners.notes->noteRequestGeneration(), false);
}

std::shared_ptr<NoteRewriteCoordinator> AppRewriteEnvironment::makeNoteRewrite(
    const std::string& meeting, const std::string& kind, std::weak_ptr<RewriteEditor> editor,
    ChatCoordinatorClosures::Transport call, std::function<bool()> current,
    std::function<bool()> interaction) {
  // The editor is held weakly and may be gone by now, hence the test for expiry. `interaction` is
  // not required here: without it the coordinator is made but no interaction is bound.
  if (!call || !current || editor.expired()) return nullptr;
  ServiceNoteRewriteCoordinator::Dependencies dependencies;
  dependencies.executor = &parts_.services.main;
  dependencies.call = std::move(call);
  dependencies.clock = &SystemClock::shared();
  dependencies.current = std::move(current);
  // Each call of newKey gives a fresh random UUID in lower case, so two requests do not share a
  // key.
  dependencies.newKey = [] { return crypto::UUID::random().lowercaseString(); };
  auto rewrite = std::make_shared<ServiceNoteRewriteCoordinator>(meeting, kind, std::move(editor),
                                                                 std::move(dependencies));
  if (interaction) rewrite->bindInteraction(std::move(interaction), nullptr);
  return rewrite;
}

}  // namespace norvale
