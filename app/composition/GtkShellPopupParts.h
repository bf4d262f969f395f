#pragma once

#include <filesystem>
#include <functional>

#include "features/shell/host/ShellHost.h"
#include "features/shell/window/SummaryMenuHost.h"

namespace norvale {

class Executor;
class GtkMainWindowKit;
class WebViewFactory;

// What a second shell page in a popup over the main window is made of: its
// shell environment, the GTK panel it is laid in, and the main window's
// shell page it opens from.
struct GtkShellPopupParts {
  ShellHostEnvironment shell;
  std::function<SummaryMenuPanel(UIWindow& window, WebView& page)> makePanel;
  SummaryMenuSource source;
};

// Throws std::runtime_error while the main window shows no shell page;
// `pageName` names the popup's page in the error of a view that is not a
// WebKitGTK one. Main thread.
GtkShellPopupParts gtkShellPopupParts(GtkMainWindowKit& kit, WebViewFactory& webViews,
                                      Executor& executor, const std::filesystem::path& resources,
                                      const char* pageName);

}  // namespace norvale
