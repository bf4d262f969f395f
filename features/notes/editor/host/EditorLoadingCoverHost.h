#pragma once

#include <optional>
#include <string>

namespace norvale {

// What the editor's loading cover asks of the host it belongs to. Main
// thread only.
class EditorLoadingCoverHost {
 public:
  virtual ~EditorLoadingCoverHost() = default;

  // The code of the current session's start-up failure, if it failed.
  virtual std::optional<std::string> initializationFailureCode() const = 0;
  // The cover came off a session's first document: at the fade's end, or
  // within the reveal when nothing fades. `paneShown`: the fade ran and the
  // pane still showed at its end.
  virtual void initialBodyRevealed(bool paneShown) = 0;
};

}  // namespace norvale
