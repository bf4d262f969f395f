#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "features/chat/rules/ChatCommand.h"
#include "features/chat/rules/ChatResume.h"
#include "features/chat/rules/RecipeReceipt.h"
#include "features/chat/rules/RecipeRunIntent.h"

namespace norvale {

class NoteRewriteCoordinator;

// What the coordinator reports. Set once by the application.
struct ChatCoordinatorHooks {
  // A new snapshot to show (never while the chat is parked).
  std::function<void(const nlohmann::json& snapshot)> onUpdate;
  // The service refused access to the chat's history or sources.
  std::function<void()> onDenied;
  // After every publication, parked or not, without building a snapshot.
  std::function<void()> onSessionChange;
};

// The state and work of one chat conversation: its thread, draft, sends,
// attachments and the note rewrite it forwards. The application builds one
// per shown pane (see ChatPaneFactory) and only chooses, wires, parks and
// closes it.
//
// Main thread only. Members never throw (but `submitRecipe`, whose task
// reports why a run was not taken); a closed coordinator ignores every call
// and reports nothing.
class ChatCoordinator {
 public:
  virtual ~ChatCoordinator() = default;

  virtual void setHooks(ChatCoordinatorHooks hooks) = 0;

  // The chat state; keys read by the application: "epoch", "draftRevision"
  // (integers), "busy", "active" (Booleans), "threadId" (string or null),
  // "citation", "scopeContext".
  virtual nlohmann::json snapshot() const = 0;
  // The state to keep while no pane shows the chat.
  virtual ChatResume resume() const = 0;

  virtual bool interactive() const = 0;
  virtual bool isSuspended() const = 0;
  // Not busy: nothing sending, working, stopping, uploading or held as a
  // send intent, and the chat may act.
  virtual bool canLeaveForRecipe() const = 0;
  // A selected-notes chat that may close now.
  virtual bool canCloseSelected() const = 0;
  // The chat showing a recipe's result may close now: nothing working,
  // stopping or uploading.
  virtual bool canCloseRecipePresentation() const = 0;

  virtual void refresh() = 0;
  virtual void close() = 0;
  virtual void suspend() = 0;
  virtual void resumeHome() = 0;
  virtual void collapse() = 0;
  virtual void clearCompactComposerFocus() = 0;
  virtual void markManuallyResized() = 0;
  // Keeps `text` as the draft when `epoch` and `revision` (-1: unknown) are
  // still the chat's.
  virtual void retainClosingDraft(const std::string& text, std::int64_t epoch,
                                  std::int64_t revision) = 0;
  virtual void showNavigationNotice(const std::string& text) = 0;
  // Whether the open folder has notes or read documents (none: unknown).
  virtual void setFolderReadiness(std::optional<bool> hasNotes) = 0;
  virtual void deleteThread() = 0;
  // The note rewrite the chat's commands reach from now on; it is kept in
  // the resume state as `noteRewrite`.
  virtual void attachNoteRewrite(std::shared_ptr<NoteRewriteCoordinator> rewrite) = 0;
  // Every pane command the application does not handle itself.
  virtual void handle(const ChatCommand& command) = 0;
  // Runs a recipe as this chat's question over `models` (entries {"id",
  // "label", "available"}) and turns the chat into the run's result. Throws
  // HTTPFailure 422 when the run does not fit the chat, 409 while another
  // submission's outcome is unknown, SessionFailure "ended" when the chat
  // went away, and what the service or the receipt check throws.
  virtual Task<RecipeReceipt> submitRecipe(RecipeRunIntent intent,
                                           std::vector<nlohmann::json> models) = 0;
};

}  // namespace norvale
