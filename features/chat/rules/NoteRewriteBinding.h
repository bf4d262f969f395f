#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/bridge/Binding.h"
#include "base/check/WeakPtr.h"

namespace norvale {

class ChatCoordinator;
class ChatPresenter;
class Executor;
class NoteRewriteCoordinator;
class NoteRewriteEnvironment;
class RewriteEditor;

// Ties the AI rewrites of the open note to the note's chat and its editor:
// it picks the rewrite coordinator of the note and kind (the one whose undo
// history the editor holds, the one the chat kept, or a new one), gives it
// the tests of whether its note is still shown, may be presented and may be
// acted on, its gated service call and the hooks that show, focus and close
// its review in the editor, the offer to open the latest saved note after a
// rewrite that may be saved, and attaches it to the chat. It owns the review
// state: whose review the editor shows and the token of the review on
// screen; an answer of any other review is dropped.
//
// Main thread only. Every closure it hands out holds the binding, the
// editor, the chat coordinator and the rewrite coordinator weakly and
// checks the note identity it captured each time it runs.
class NoteRewriteBinding {
 public:
  NoteRewriteBinding(Executor& executor, ChatPresenter& presenter,
                     NoteRewriteEnvironment& environment);
  ~NoteRewriteBinding();
  NoteRewriteBinding(const NoteRewriteBinding&) = delete;
  NoteRewriteBinding& operator=(const NoteRewriteBinding&) = delete;

  void bindNoteRewriteToCurrentChat();
  // The main window exists, is visible, is not miniaturised and no window
  // overview covers it.
  bool rewriteWindowAvailable() const;
  // Closes the review shown in the editor and forgets whose it was.
  void closeNoteRewriteReview();

  std::shared_ptr<NoteRewriteCoordinator> reviewOwner() const { return reviewOwner_.lock(); }
  const std::optional<std::string>& reviewPresentation() const { return reviewPresentation_; }

 private:
  // The note, document and session a binding was made for.
  struct Identity {
    std::optional<std::uint64_t> window;
    std::weak_ptr<RewriteEditor> editor;
    std::uint64_t client = 0;
    std::string lifetime;
    std::string actor;
    std::string workspace;
    std::string meeting;
    std::optional<std::int64_t> generation;
    std::string kind;
    Binding document;
    std::weak_ptr<ChatCoordinator> chat;
  };

  bool current(const Identity& identity) const;
  bool presentation(const Identity& identity) const;
  bool interaction(const Identity& identity) const;
  bool reusable(const std::shared_ptr<NoteRewriteCoordinator>& rewrite,
                const Identity& identity) const;
  void preview(const Identity& identity, const std::weak_ptr<NoteRewriteCoordinator>& weakRewrite,
               const nlohmann::json& candidate);
  void reviewAnswered(const Identity& identity,
                      const std::weak_ptr<NoteRewriteCoordinator>& weakRewrite,
                      const std::string& token, std::optional<nlohmann::json> answer);
  void historyAttention(const Identity& identity,
                        const std::shared_ptr<NoteRewriteCoordinator>& rewrite);
  // Offers to replace the editor's document with the latest saved note and
  // does so when the user agrees and nothing moved meanwhile; true only
  // once the new document was admitted in the editor.
  static Task<bool> loadLatest(WeakPtr<NoteRewriteBinding> weak, Identity identity,
                               std::optional<nlohmann::json> saved,
                               std::optional<nlohmann::json> expected);
  // A service read of the latest note; none after a failure, which is shown
  // in the status line.
  static Task<std::optional<nlohmann::json>> readLatest(WeakPtr<NoteRewriteBinding> weak,
                                                        Identity identity, std::string path);
  void latestFailed(std::exception_ptr error);

  Executor& executor_;
  ChatPresenter& presenter_;
  NoteRewriteEnvironment& environment_;
  std::weak_ptr<NoteRewriteCoordinator> reviewOwner_;
  std::optional<std::string> reviewPresentation_;
  WeakPtrFactory<NoteRewriteBinding> weak_{this};
};

}  // namespace norvale
