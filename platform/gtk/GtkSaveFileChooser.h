#pragma once

#include <functional>

#include "platform/ui/SaveFileChooser.h"

typedef struct _GtkWindow GtkWindow;

namespace norvale {

// GtkFileChooserNative in save mode over the window `parent` gives (a
// portal's dialog where one runs), modal to it, allowing new folders.
class GtkSaveFileChooser final : public SaveFileChooser {
 public:
  explicit GtkSaveFileChooser(std::function<GtkWindow*()> parent);
  Task<std::optional<std::string>> choose(std::string name) override;

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace norvale
