#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/check/WeakPtr.h"
#include "features/chat/rules/ChatCommand.h"
#include "features/chat/rules/ChatNavigationReceipt.h"
#include "features/chat/rules/ClosingDraft.h"

namespace norvale {

class ChatCoordinator;
class ChatHost;

// What the result pane asks of the application. Main thread only.
class RecipeResultPaneEnvironment {
 public:
  virtual ~RecipeResultPaneEnvironment() = default;

  // The recipes screen is shown and nothing else claims it: no entry in
  // progress, no settings, no recipe editor open or opening.
  virtual bool resultMayShow() const = 0;
  // The recipes screen is shown without settings: the pane's commands count.
  virtual bool commandsCount() const = 0;
  // The recipes coordinator's chat for the run named `ticket`, if any.
  virtual std::shared_ptr<ChatCoordinator> currentResult(const std::string& ticket) const = 0;
  // Names the session, user, workspace, shell and note loads: a completion
  // that finds another name comes too late.
  virtual std::string identity() const = 0;
  virtual bool shellPresent() const = 0;
  // Makes the shell page inert or live again; the answer says whether the
  // page confirmed it.
  virtual void setShellInert(bool inert, std::function<void(bool)> answer) = 0;
  // A new chat pane; null or a throw when none can be made.
  virtual std::shared_ptr<ChatHost> makeHost() = 0;
  virtual void synchronizeDocumentModality() = 0;
  // Sets the status line and republishes the shell.
  virtual void showStatus(const std::string& text) = 0;
  virtual void publishShell() = 0;
  virtual void focusRecipeResult() = 0;
};

// The chat pane that shows a recipe run's answer over the recipes screen,
// with the shell page inert underneath. Opening waits for the shell to
// confirm it went inert; closing first asks the page for its composer draft,
// keeps it in the chat once its epoch and draft revision are confirmed, and
// only lets the pane go after the shell confirmed it is live again. Every
// completion is matched against the token of its own opening or closing and
// against the session's identity, so a late one changes nothing.
//
// The opening, closing and releasing flags are the application's (its
// quit guard and document modality read them); this class is their only
// writer. Main thread only.
class RecipeResultPane {
 public:
  RecipeResultPane(RecipeResultPaneEnvironment& environment, std::optional<std::string>& opening,
                   bool& closing, bool& releasing);
  ~RecipeResultPane();
  RecipeResultPane(const RecipeResultPane&) = delete;
  RecipeResultPane& operator=(const RecipeResultPane&) = delete;

  void show(const std::string& ticket, std::shared_ptr<ChatCoordinator> chat);
  // `completion(true)` once the pane is gone (or was never there), false
  // when it stays. Called later, or at once when refused at once.
  void close(std::function<void(bool)> completion);
  // Teardown: the pane goes at once, its draft kept as the chat has it.
  void dismiss();

  bool shown() const { return host_ != nullptr; }
  const std::shared_ptr<ChatHost>& host() const { return host_; }
  const std::optional<std::string>& ticket() const { return ticket_; }

 private:
  // Hears the pane it installed; the rest of a chat pane's reports mean nothing here.
  class PaneListener;
  void opened(const std::string& token, const std::string& ticket,
              std::weak_ptr<ChatCoordinator> weakChat, const std::string& identity, bool confirmed);
  void install(const std::shared_ptr<ChatHost>& host, const std::shared_ptr<ChatCoordinator>& chat);
  void command(const std::weak_ptr<ChatHost>& host, const std::weak_ptr<ChatCoordinator>& chat,
               const ChatCommand& command);
  void forget();
  void answered(const std::string& closeTicket, const std::weak_ptr<ChatHost>& host,
                const std::weak_ptr<ChatCoordinator>& chat, const std::string& identity,
                const ChatDraftMark& asked, std::optional<ChatNavigationReceipt> receipt,
                std::function<void(bool)> completion);
  bool sameClose(const std::string& closeTicket, const std::weak_ptr<ChatHost>& host,
                 const std::weak_ptr<ChatCoordinator>& chat, const std::string& identity,
                 const std::optional<std::string>& ticket) const;

  RecipeResultPaneEnvironment& environment_;
  std::optional<std::string>& opening_;
  bool& closing_;
  bool& releasing_;
  std::shared_ptr<ChatHost> host_;
  std::shared_ptr<ChatCoordinator> chat_;
  std::optional<std::string> ticket_;
  std::optional<std::string> closeTicket_;
  WeakPtrFactory<RecipeResultPane> weakFactory_{this};
};

}  // namespace norvale
