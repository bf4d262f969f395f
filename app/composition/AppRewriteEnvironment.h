#pragma once

#include "features/account/flows/AccountSession.h"
#include "features/chat/rules/NoteRewriteEnvironment.h"

namespace norvale {

class DelegateOperations;
struct AppOwners;
struct AppServices;
struct LaunchState;
struct WindowState;

// The note rewrite binding's environment over the state parts, services,
// owners and delegate operations it forwards to: the main window and what
// covers it, the editor host, the session, the open note, the alerts, the
// status line and the note load path.
//
// Main thread only; made for the chat owner, it lives no longer than the
// delegate whose parts it holds.
class AppRewriteEnvironment final : public NoteRewriteEnvironment {
 public:
  struct Parts {
    AppServices& services;
    AccountSession account;
    const LaunchState& launch;
    const WindowState& windows;
    // Read at each call: the owners are made one after another.
    AppOwners& owners;
    DelegateOperations& delegate;
  };
  explicit AppRewriteEnvironment(Parts parts) : parts_(parts) {}

  std::optional<std::uint64_t> window() const override;
  std::shared_ptr<RewriteEditor> editor() const override;
  std::optional<std::uint64_t> client() const override;
  std::optional<std::string> sessionLifetime() const override;
  std::string userID() const override;
  std::string workspace() const override;
  const nlohmann::json* meeting() const override;
  std::string loadedKind() const override;
  ShellScreen shellScreen() const override;
  bool terminating() const override;
  bool sessionUsable() const override;
  bool mainWindowVisible() const override;
  bool mainWindowMiniaturised() const override;
  bool overviewPresented() const override;
  bool shellOperational() const override;
  bool settingsOpen() const override;
  bool surfaceUp() const override;
  bool documentTransition() const override;
  bool recipeOrTemplateEditing() const override;
  bool applicationActive() const override;
  bool rewritePresentationAvailable() const override;
  void showChat() override;
  Task<nlohmann::json> call(std::string path, std::string method,
                            std::optional<nlohmann::json> body, std::optional<std::string> key,
                            ChatCoordinatorClosures::QueryItems query,
                            std::function<void()> beforeDispatch) override;
  void connectionFailed(std::exception_ptr error) override;
  bool confirm(const std::string& message, const std::string& informativeText,
               const std::string& cancelButton, const std::string& confirmButton) override;
  void setStatus(std::string text) override;
  void adoptLatestNote(const nlohmann::json& meeting, const nlohmann::json& note,
                       const std::string& id, const std::string& kind) override;
  // A rewrite of the open note over the service; none without an editor, a
  // service call and the check of its context.
  std::shared_ptr<NoteRewriteCoordinator> makeNoteRewrite(
      const std::string& meeting, const std::string& kind, std::weak_ptr<RewriteEditor> editor,
      ChatCoordinatorClosures::Transport call, std::function<bool()> current,
      std::function<bool()> interaction) override;

 private:
  Parts parts_;
};

}  // namespace norvale
