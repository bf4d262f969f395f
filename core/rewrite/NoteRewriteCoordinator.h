#pragma once

#include <functional>
#include <string>

namespace norvale {

// The rewrites the chat proposes for one note and kind, as the chat binding
// uses them. The note rewrite subsystem implements it.
//
// Main thread only; members never throw.
class NoteRewriteCoordinator {
 public:
  virtual ~NoteRewriteCoordinator() = default;

  virtual const std::string& meeting() const = 0;
  // "RAW" or "ENHANCED".
  virtual const std::string& kind() const = 0;
  // Whether the note it was made for is still the one shown.
  virtual bool current() const = 0;
  virtual void bindInteraction(std::function<bool()> interaction,
                               std::function<bool()> presentation) = 0;
  virtual void presentRetainedProposal() = 0;

  std::function<bool()> isReviewOpen;
  std::function<void()> onPreview;
  std::function<void()> onClosePreview;
  std::function<void()> onLoadLatest;
};

}  // namespace norvale
