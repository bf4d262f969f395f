#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/bridge/ShellScreen.h"
#include "features/chat/rules/ChatCoordinatorClosures.h"

namespace norvale {

class NoteRewriteCoordinator;
class RewriteEditor;

// What the note rewrite binding reads and asks of the application: the
// window, the editor, the session, the open note and what covers it, the
// service and the maker of new rewrite coordinators. The application
// delegate implements it; tests use a plain fake.
//
// Main thread only. Questions never throw; `call` throws as the session
// client does.
class NoteRewriteEnvironment {
 public:
  virtual ~NoteRewriteEnvironment() = default;

  // --- identity ---
  // The main window's serial; none without a main window.
  virtual std::optional<std::uint64_t> window() const = 0;
  virtual std::shared_ptr<RewriteEditor> editor() const = 0;
  virtual std::optional<std::uint64_t> client() const = 0;
  virtual std::optional<std::string> sessionLifetime() const = 0;
  virtual std::string userID() const = 0;
  virtual std::string workspace() const = 0;
  // The loaded meeting record; null when no meeting is loaded.
  virtual const nlohmann::json* meeting() const = 0;
  virtual std::string loadedKind() const = 0;
  virtual ShellScreen shellScreen() const = 0;
  virtual bool terminating() const = 0;
  // The session state is active or refreshing.
  virtual bool sessionUsable() const = 0;

  // --- what covers the note ---
  virtual bool mainWindowVisible() const = 0;
  virtual bool mainWindowMiniaturised() const = 0;
  // The desktop's window overview is shown over the window.
  virtual bool overviewPresented() const = 0;
  virtual bool shellOperational() const = 0;
  virtual bool settingsOpen() const = 0;
  // A metadata sheet, an auxiliary panel, an application-modal window or a
  // sheet on the main window is up.
  virtual bool surfaceUp() const = 0;
  virtual bool documentTransition() const = 0;
  // A recipe pane, a recipe editor window or a template editor is shown or
  // opening.
  virtual bool recipeOrTemplateEditing() const = 0;
  virtual bool applicationActive() const = 0;
  // The rewrite subsystem may present a rewrite now.
  virtual bool rewritePresentationAvailable() const = 0;

  // --- actions ---
  // Opens the chat of the note shown now.
  virtual void showChat() = 0;
  // The session client's call; `beforeDispatch` runs right before the
  // request leaves and may throw to stop it.
  virtual Task<nlohmann::json> call(std::string path, std::string method,
                                    std::optional<nlohmann::json> body,
                                    std::optional<std::string> key,
                                    ChatCoordinatorClosures::QueryItems query,
                                    std::function<void()> beforeDispatch) = 0;
  // A transport failure of a rewrite call, for the client's handler.
  virtual void connectionFailed(std::exception_ptr error) = 0;
  // Asks in an application-modal alert and returns once the user answered
  // (the main loop runs meanwhile, so anything may have changed); true only
  // for `confirmButton`.
  virtual bool confirm(const std::string& message, const std::string& informativeText,
                       const std::string& cancelButton, const std::string& confirmButton) = 0;
  // Shows `text` in the main window's status line.
  virtual void setStatus(std::string text) = 0;
  // Opens `note` of `meeting` (the meeting record and the note as the
  // service gave them) in the editor as a new document, the way opening a
  // note does, with the current request generation.
  virtual void adoptLatestNote(const nlohmann::json& meeting, const nlohmann::json& note,
                               const std::string& id, const std::string& kind) = 0;
  // A new rewrite coordinator of that note and kind; none in a build
  // without the rewrite subsystem.
  virtual std::shared_ptr<NoteRewriteCoordinator> makeNoteRewrite(
      const std::string& meeting, const std::string& kind, std::weak_ptr<RewriteEditor> editor,
      ChatCoordinatorClosures::Transport call, std::function<bool()> current,
      std::function<bool()> interaction) = 0;
};

}  // namespace norvale
