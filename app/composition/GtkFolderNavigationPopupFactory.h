#pragma once

#include <filesystem>

#include "features/folders/glue/FolderNavigationOwner.h"

namespace norvale {

class Executor;
class GtkMainWindowKit;
class WebViewFactory;

// The folder navigation popups of the main window: a second shell page in a
// popup panel over the window's content, under the control of the main
// shell page that opened it. Needs GTK; main thread only. The kit, the web
// views and the executor must outlive every popup made.
class GtkFolderNavigationPopupFactory {
 public:
  GtkFolderNavigationPopupFactory() = delete;

  static FolderNavigationOwner::PopupFactory make(GtkMainWindowKit& kit, WebViewFactory& webViews,
                                                  Executor& executor,
                                                  std::filesystem::path resources);
};

}  // namespace norvale
