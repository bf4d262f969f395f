#pragma once

#include <filesystem>
#include <memory>

namespace norvale {

class GtkMainWindowKit;
struct RecipeEditorPlatform;

// The recipe editor pane's platform side on Linux: the packaged
// "RecipeEditor" folder under `resources` and the pane as the top layer of
// the overlay over the main window's content. The kit must outlive what it
// returns. Main thread only.
std::shared_ptr<RecipeEditorPlatform> makeRecipeEditorPlatform(
    GtkMainWindowKit& kit, const std::filesystem::path& resources);

}  // namespace norvale
