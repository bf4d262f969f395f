#pragma once

#include <optional>
#include <string>

#include "base/async/Task.h"

namespace norvale {

// The desktop's "save as" dialog, attached to one window. Main thread.
class SaveFileChooser {
 public:
  virtual ~SaveFileChooser() = default;

  // Asks where to save, proposing `name`; the chosen absolute path, or none
  // when the user cancelled. Cancelling the awaiting task closes the dialog
  // as a cancel would.
  virtual Task<std::optional<std::string>> choose(std::string name) = 0;
};

}  // namespace norvale
