#pragma once

#include <filesystem>

#include "features/summaries/glue/SummaryVariantsOwner.h"

namespace norvale {

class Executor;
class GtkMainWindowKit;
class WebViewFactory;

// The summary menu popups of the main window: a second shell page in a
// popup panel over the window's content, anchored in the main shell page's
// view. Needs GTK; main thread only. The kit, the web views and the
// executor must outlive every menu made.
class GtkSummaryMenuFactory {
 public:
  GtkSummaryMenuFactory() = delete;

  static SummaryVariantsOwner::MenuFactory make(GtkMainWindowKit& kit, WebViewFactory& webViews,
                                                Executor& executor,
                                                std::filesystem::path resources);
};

}  // namespace norvale
