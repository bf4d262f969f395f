/*
 * Turns the parts kept at construction into an editor host. make() copies them into an
 * environment, builds the host over it, and then installs the optional image ports, whose makers
 * need the finished host as their argument. A missing resources root, null views or a standard
 * exception gives the caller null instead of a host.
 */
#include "features/notes/editor/host/EditorHostFactory.h"

#include <exception>
#include <utility>

#include "base/check/Verify.h"
#include "base/log/Log.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostViews.h"
#include "features/notes/editor/host/EditorNoteImages.h"
#include "features/notes/editor/host/NoteImageAuthoringPort.h"

namespace norvale {

EditorHostFactory::EditorHostFactory(Parts parts) : parts_(std::move(parts)) {
  VERIFY(parts_.webViews && parts_.executor && parts_.views);
}

std::unique_ptr<NoteEditorHost> EditorHostFactory::make(
    std::chrono::seconds initializationTimeout) {
  // Checked before views() runs, so no native views are made when there is no root.
  if (!parts_.resources) return nullptr;
  EditorHostEnvironment environment;
  environment.webViews = parts_.webViews;
  environment.executor = parts_.executor;
  environment.views = parts_.views();
  environment.resources = *parts_.resources;
  environment.windowSystem = parts_.windowSystem;
  // The constructor only checks that the views function is set; its result can still be null.
  if (!environment.views) return nullptr;
  try {
    auto host = std::make_unique<EditorHost>(std::move(environment),
                                             static_cast<double>(initializationTimeout.count()));
    if (parts_.imageAuthoring) host->installImageAuthoring(parts_.imageAuthoring(*host));
    if (parts_.noteImages) host->installNoteImages(parts_.noteImages(*host));
    return host;
  } catch (const std::exception&) {
    // Without its page script the editor cannot start; the application runs
    // without it.
    log::error(log::Domain::editor, "the note editor's page script cannot be read");
    return nullptr;
  }
}

}  // namespace norvale
