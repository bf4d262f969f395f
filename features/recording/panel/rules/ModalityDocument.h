#pragma once

#include <functional>

namespace norvale {

// One web document of the main window (the shell page or the note editor)
// that can be made inert or live again. The page answers asynchronously
// whether it confirmed the state; only true counts as confirmation.
class ModalityDocument {
 public:
  virtual ~ModalityDocument() = default;

  // `answer` runs once, later, on the main thread.
  virtual void setInert(bool inert, std::function<void(bool confirmed)> answer) = 0;
};

}  // namespace norvale
