/*
 * Decides what happens to a file dragged over the shell view. Moving, entering the drop and
 * dropping each look up the editor afresh through the installed hit test, and the indicator is
 * shown or hidden to match. An empty optional means the drag is not this view's concern, while
 * false or DragOperation::none means it was claimed and refused. handlingFileDrag_ remembers a
 * claimed drag until it leaves or ends.
 */
#include "features/shell/host/ShellOverlayWebView.h"

#include <cctype>
#include <string_view>
#include <utility>

#include "platform/ui/NoteImageDropEditor.h"

namespace norvale {

// During a drop's hit test the input is replaced by plain motion. Without a rule nothing passes.
bool ShellOverlayWebView::passesPointer(UIPoint point, std::optional<PointerInput> input) const {
  if (!passesNoteInput) return false;
  return passesNoteInput(point, resolvingPointerHit_ ? std::optional(PointerInput::motion) : input);
}

void ShellOverlayWebView::setTitlebarControls(std::optional<std::vector<UIRect>> controls) {
  // An equal list stops here, so the callback hears of real changes only.
  if (controls == titlebarControls_) return;
  titlebarControls_ = std::move(controls);
  // Called through a copy, which survives if the callback replaces the member.
  if (auto callback = onTitlebarControlsChanged) callback();
}

void ShellOverlayWebView::installNoteImageDrop(std::shared_ptr<NoteImageDropOverlay> overlay,
                                               std::function<NoteImageDropEditor*()> currentEditor,
                                               std::function<DropHit(UIPoint)> hitTest) {
  if (overlay) {
    overlay->setPresentation(std::nullopt);
    overlay->setHidden(true);
  }
  noteImageDropOverlay_ = overlay;
  noteImageDropEditor_ = [this, currentEditor = std::move(currentEditor),
                          hitTest = std::move(hitTest)](UIPoint point) -> NoteImageDropEditor* {
    NoteImageDropEditor* editor = currentEditor ? currentEditor() : nullptr;
    if (!editor || !hitTest) return nullptr;
    // The earlier value is restored, not false, so a nested lookup leaves the outer one intact.
    bool previous = resolvingPointerHit_;
    resolvingPointerHit_ = true;
    DropHit hit = hitTest(point);
    resolvingPointerHit_ = previous;
    return hit == DropHit::shellView || hit == DropHit::editorView ? editor : nullptr;
  };
}

// Origin and copy permission are not looked at, so such drags are claimed and then refused.
bool ShellOverlayWebView::handlesFileDrag(const FileDrag& drag) const {
  return noteImageDropEditor_ && drag.carriesFileURLs;
}

std::optional<ShellOverlayWebView::Destination> ShellOverlayWebView::imageDropDestination(
    const FileDrag& drag) {
  // Only drags from other applications become note images.
  if (drag.fromThisApplication || !drag.allowsCopy || !drag.overViewWindow) return std::nullopt;
  NoteImageDropEditor* editor =
      noteImageDropEditor_ ? noteImageDropEditor_(drag.location) : nullptr;
  // An editor that is not ready counts as no destination, and the indicator stays hidden.
  if (!editor || !editor->webCreated() || !editor->loaded() || editor->stopped())
    return std::nullopt;
  auto presentation = editor->noteImageDropPresentation();
  if (!presentation) return std::nullopt;
  return Destination{editor, *presentation};
}

void ShellOverlayWebView::show(std::optional<NoteImageDropPresentation> presentation) {
  // Held weakly: once the overlay is gone, drags still work without it.
  auto overlay = noteImageDropOverlay_.lock();
  if (!overlay) return;
  bool hidden = overlay->isHidden();
  // Repeated motion with the same state causes no redraw.
  if (overlay->presentation() == presentation && hidden == !presentation) return;
  overlay->setPresentation(presentation);
  overlay->setHidden(!presentation);
  overlay->setNeedsDisplay();
}

DragOperation ShellOverlayWebView::updateImageDrag(const FileDrag& drag) {
  handlingFileDrag_ = true;
  auto destination = imageDropDestination(drag);
  std::optional<NoteImageDropPresentation> presentation;
  if (destination) presentation = destination->presentation;
  show(presentation);
  // Other presentations are shown, yet offer no drop.
  return presentation == NoteImageDropPresentation::accepting ? DragOperation::copy
                                                              : DragOperation::none;
}

void ShellOverlayWebView::clearImageDrag() {
  handlingFileDrag_ = false;
  show(std::nullopt);
}

std::optional<DragOperation> ShellOverlayWebView::dragMoved(const FileDrag& drag) {
  if (!handlesFileDrag(drag)) return std::nullopt;
  return updateImageDrag(drag);
}

std::optional<bool> ShellOverlayWebView::wantsPeriodicDraggingUpdates() const {
  if (!handlingFileDrag_) return std::nullopt;
  return true;
}

bool ShellOverlayWebView::dragLeft(const FileDrag* drag) {
  // A claimed drag is cleared even when no drag data comes with the leave.
  if (!handlingFileDrag_ && !(drag && handlesFileDrag(*drag))) return false;
  clearImageDrag();
  return true;
}

std::optional<bool> ShellOverlayWebView::prepareDrop(const FileDrag& drag) {
  if (!handlesFileDrag(drag)) return std::nullopt;
  // Checked again, as the editor may have changed since the last motion.
  if (updateImageDrag(drag) == DragOperation::copy) return true;
  clearImageDrag();
  return false;
}

std::optional<bool> ShellOverlayWebView::performDrop(const FileDrag& drag,
                                                     const std::vector<std::string>& uris) {
  if (!handlesFileDrag(drag)) return std::nullopt;
  // The indicator goes first, then the destination is looked up once more before the editor gets
  // anything.
  clearImageDrag();
  auto destination = imageDropDestination(drag);
  if (!destination || destination->presentation != NoteImageDropPresentation::accepting)
    return false;
  return destination->editor->dropNoteImage(fileURLs(uris));
}

std::vector<std::string> ShellOverlayWebView::fileURLs(const std::vector<std::string>& uris) {
  std::vector<std::string> files;
  for (const auto& uri : uris) {
    std::string_view scheme(uri);
    if (scheme.size() < 5) continue;
    bool file = true;
    for (std::size_t i = 0; i < 4; ++i)
      file = file && std::tolower(static_cast<unsigned char>(scheme[i])) == "file"[i];
    if (file && scheme[4] == ':') files.push_back(uri);
  }
  return files;
}

}  // namespace norvale
