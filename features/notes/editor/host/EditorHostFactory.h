#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "features/notes/editor/host/EditorPane.h"

namespace norvale {

class EditorHost;
class EditorHostViews;
class EditorNoteImages;
class EditorWindowSystem;
class NoteImageAuthoringPort;
class Executor;
class WebViewFactory;

// Makes the application's one note editor host at launch, over the web
// views, main executor and pane views the composition root hands in, with
// the packaged resources root. Answers none when there is no resources root
// or its "editor.js" cannot be read. Main thread only.
class EditorHostFactory final : public EditorFactory {
 public:
  struct Parts {
    WebViewFactory* webViews = nullptr;
    Executor* executor = nullptr;
    // Makes the pane's native views, once per host.
    std::function<std::shared_ptr<EditorHostViews>()> views;
    // The packaged resources root (AppResources::root()).
    std::optional<std::filesystem::path> resources;
    // Each host's window system (the GTK views give it): history routing
    // and input focus. None: no native undo routing, and no history action
    // is ever eligible.
    std::shared_ptr<EditorWindowSystem> windowSystem;
    // Makes a new host's image authoring (the note image feature gives it);
    // unset: image commands are not available.
    std::function<std::unique_ptr<NoteImageAuthoringPort>(EditorHost& host)> imageAuthoring;
    // Makes a new host's image actions (previews, copy, download); unset:
    // the page's image requests are refused.
    std::function<std::shared_ptr<EditorNoteImages>(EditorHost& host)> noteImages;
  };

  explicit EditorHostFactory(Parts parts);

  std::unique_ptr<NoteEditorHost> make(std::chrono::seconds initializationTimeout) override;

 private:
  Parts parts_;
};

}  // namespace norvale
