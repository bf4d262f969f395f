/*
 * Derives the editor's frames from a container size alone.
 */
#include "features/shell/window/ShellWindow.h"

#include <algorithm>

namespace norvale {

UIRect ShellWindow::noteColumnFrame(UISize container) {
  // A width of 600 gives 536; a width of 40 gives -24, raised to 0.
  double width = std::max(0.0, std::min(kNoteColumnWidth, container.width - kNoteColumnMargin));
  return {(container.width - width) / 2, 0, width, container.height};
}

UIRect ShellWindow::noteViewportFrame(UISize container) {
  return {0, 0, container.width, container.height};
}

UIRect ShellWindow::dragRegionFrame(UISize content) {
  return {0, 0, content.width, kDragRegionHeight};
}

}  // namespace norvale
