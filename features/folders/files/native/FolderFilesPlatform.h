#pragma once

#include <functional>
#include <memory>

namespace norvale {

class FileChooser;
class SaveFileChooser;

// The desktop's part of the folder documents: the dialogs that choose the
// files to add and the place to save one, each over the main window. An
// empty maker, or one that answers none, means that no dialog can be shown
// now (no main window).
struct FolderFilesPlatform {
  std::function<std::shared_ptr<FileChooser>()> openChooser;
  std::function<std::shared_ptr<SaveFileChooser>()> saveChooser;
};

}  // namespace norvale
