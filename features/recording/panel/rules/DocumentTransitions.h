#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/check/WeakPtr.h"

namespace norvale {

class DocumentTransitionEnvironment;

// Moves the window's web documents (shell page and note editor) into or out
// of their inert state around the recording panel's modal modes, and joins
// the pages' answers. At most one transition is current: each has a fresh
// token, and a late answer of a replaced one changes nothing. The join
// completes with true only when every document asked confirmed and nothing
// the transition was bound to changed; a document that did not confirm
// leaves the panel open with its modality failure message shown, which a
// later fully confirmed transition hides again.
//
// Owns its token and the join's count; holds the environment, which must
// outlive it. Answers arriving after it was destroyed do nothing. Main
// thread only.
class DocumentTransitions {
 public:
  static constexpr char kModalityFailureText[] =
      "画面の操作状態を確認できませんでした。入力内容は保持しています。閉じる操作をもう一度お試しく"
      "ださい。";

  explicit DocumentTransitions(DocumentTransitionEnvironment& environment);
  ~DocumentTransitions();
  DocumentTransitions(const DocumentTransitions&) = delete;
  DocumentTransitions& operator=(const DocumentTransitions&) = delete;

  // Asks the shell and the editor (those given a value and present) for
  // their state, on behalf of the panel with identity `ownerPanel`;
  // `completion` hears the joined outcome once. With no document to ask
  // the transition completes at once with true. A transition still waiting
  // for answers when another starts completes with false.
  void transition(std::optional<bool> shellInert, std::optional<bool> editorInert,
                  std::uint64_t ownerPanel, std::function<void(bool)> completion);
  // The shell or the editor reported that its page lost its modality: the
  // panel shows the failure message.
  void modalityFailed();
  // Forgets the running transition (its panel went or was replaced) without
  // synchronising: its completion hears false, its late answers change
  // nothing.
  void abandon();

  const std::optional<std::string>& token() const { return token_; }
  std::optional<std::uint64_t> owner() const { return owner_; }

 private:
  struct Join;
  void answered(const std::shared_ptr<Join>& join, bool confirmed);
  void end();

  DocumentTransitionEnvironment& environment_;
  std::optional<std::string> token_;
  std::optional<std::uint64_t> owner_;
  std::shared_ptr<Join> current_;
  // Callbacks that may outlive it check these; last member.
  WeakPtrFactory<DocumentTransitions> weak_{this};
};

}  // namespace norvale
