#pragma once

#include <functional>
#include <string>

#include "platform/ui/SaveFileChooser.h"

typedef struct _GtkWindow GtkWindow;

namespace norvale {

// GtkFileChooserNative in save mode over the window `parent` gives (a
// portal's dialog where one runs), modal to it, allowing new folders and
// asking before it replaces a file. `title` heads the dialog.
class GtkSaveFileChooser final : public SaveFileChooser {
 public:
  explicit GtkSaveFileChooser(std::function<GtkWindow*()> parent, std::string title = "画像を保存");
  Task<std::optional<std::string>> choose(std::string name) override;

 private:
  std::function<GtkWindow*()> parent_;
  std::string title_;
};

}  // namespace norvale
