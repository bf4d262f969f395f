#pragma once

#include <functional>
#include <string>

namespace norvale {

// The chat beside a switch into the folders screen, as it was shown when the
// switch began (no chat at all is one too: it has nothing to hand over).
// The switch asks it to hand over its composer draft, gives its pane back
// at the end, and asks whether it is still the chat shown.
//
// Main thread only; it holds the pane and its coordinator weakly.
class FolderEntryChat {
 public:
  virtual ~FolderEntryChat() = default;

  // Whether the chat shown now is the one this was made for.
  virtual bool stillShown() const = 0;
  // The pane hands over its composer draft for the switch `operation`, kept
  // by the chat for its closing: `done(true)` then, or when there is nothing
  // to hand over; `done(false)` when the pane or the chat refused, went, or
  // `isCurrent` turned false meanwhile. With `refuseSendIntent` a chat whose
  // send has an unconfirmed outcome refuses. `done` may run after this
  // returns.
  virtual void prepare(const std::string& operation, std::function<bool()> isCurrent,
                       bool refuseSendIntent, std::function<void(bool)> done) const = 0;
  // Gives back the pane's navigation barrier of `operation`.
  virtual void release(const std::string& operation) const = 0;
};

}  // namespace norvale
