#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace norvale {

class EditorPaneMount;
class WebView;

// The recipe editor pane's platform side, from the composition root: the
// packaged "RecipeEditor" page folder and the pane's place over the main
// window's content for a web view. A plain value; main thread only.
struct RecipeEditorPlatform {
  std::filesystem::path resources;
  std::function<std::shared_ptr<EditorPaneMount>(WebView&)> placePane;
};

}  // namespace norvale
