#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/SaveFileChooser.h"

typedef struct _GtkWindow GtkWindow;

namespace norvale {

// GtkFileChooserNative in save mode over the window `parent` gives (a
// portal's dialog where one runs), modal to it, allowing new folders and
// asking before it replaces a file. `title` heads the dialog. It opens in
// the folder the last file was saved to through it, else in `startFolder`
// when one is given (else where GTK chooses).
class GtkSaveFileChooser final : public SaveFileChooser {
 public:
  explicit GtkSaveFileChooser(std::function<GtkWindow*()> parent, std::string title = "画像を保存",
                              std::optional<std::string> startFolder = std::nullopt);
  Task<std::optional<std::string>> choose(std::string name) override;

  // The user's pictures folder (XDG), or the home folder without one.
  static std::string picturesFolder();

 private:
  std::function<GtkWindow*()> parent_;
  std::string title_;
  std::optional<std::string> startFolder_;
  // Set by the answers of the open dialogs, which may outlive this object.
  std::shared_ptr<std::optional<std::string>> lastFolder_;
};

}  // namespace norvale
