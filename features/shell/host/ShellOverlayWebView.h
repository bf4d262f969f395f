#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/FileDropHandler.h"
#include "platform/ui/NoteImageDropOverlay.h"
#include "platform/ui/WebOverlay.h"

namespace norvale {

class NoteImageDropEditor;

// What lies under a point of the shell's web view, as a drop would see it.
enum class DropHit {
  none,        // nothing of ours
  shellView,   // the shell page
  editorView,  // the note editor beneath it
  other,       // another pane or sheet on top
};

// The shell web view's own rules beside the page: which pointer input falls
// through to the note editor beneath (the host's rule), and files dragged in
// from other applications, which it offers to the current note editor as a
// note image while showing the drop indicator. Drags without file URLs are
// left to the web view; file drags that started in this application are
// taken but never offered. The editor checks the files and reports its own
// refusals. Main thread only; the indicator is held weakly.
class ShellOverlayWebView final : public FileDropHandler {
 public:
  ShellOverlayWebView() = default;
  ShellOverlayWebView(const ShellOverlayWebView&) = delete;
  ShellOverlayWebView& operator=(const ShellOverlayWebView&) = delete;

  // The host's rule: true when the point (the view's coordinates) belongs to
  // the note editor.
  PassThroughRule passesNoteInput;

  // Where the page's controls lie in the window's title-bar band (the view's
  // coordinates), as the page last reported them; none before its first
  // report and once the page went. `onTitlebarControlsChanged` hears each
  // change.
  const std::optional<std::vector<UIRect>>& titlebarControls() const { return titlebarControls_; }
  void setTitlebarControls(std::optional<std::vector<UIRect>> controls);
  std::function<void()> onTitlebarControlsChanged;

  // The rule as the web view applies it: while the drop logic probes with a
  // hit test, the probe counts as pointer motion.
  bool passesPointer(UIPoint point, std::optional<PointerInput> input) const;

  // Called once, when the shell window is built. `hitTest` answers what lies
  // under a point of the view (it may ask passesPointer); `currentEditor`
  // the editor now shown, or null.
  void installNoteImageDrop(std::shared_ptr<NoteImageDropOverlay> overlay,
                            std::function<NoteImageDropEditor*()> currentEditor,
                            std::function<DropHit(UIPoint)> hitTest);

  bool handlesFileDrag(const FileDrag& drag) const override;
  std::optional<DragOperation> dragMoved(const FileDrag& drag) override;
  bool dragLeft(const FileDrag* drag) override;
  std::optional<bool> prepareDrop(const FileDrag& drag) override;
  std::optional<bool> performDrop(const FileDrag& drag,
                                  const std::vector<std::string>& uris) override;
  // Whether the view should keep sending updates while the pointer rests.
  std::optional<bool> wantsPeriodicDraggingUpdates() const;

  bool resolvingPointerHit() const { return resolvingPointerHit_; }
  bool handlingFileDrag() const { return handlingFileDrag_; }

  // The items of a drop that are file URLs ("file:" scheme, any case).
  static std::vector<std::string> fileURLs(const std::vector<std::string>& uris);

 private:
  struct Destination {
    NoteImageDropEditor* editor;
    NoteImageDropPresentation presentation;
  };
  std::optional<Destination> imageDropDestination(const FileDrag& drag);
  DragOperation updateImageDrag(const FileDrag& drag);
  void clearImageDrag();
  void show(std::optional<NoteImageDropPresentation> presentation);

  std::optional<std::vector<UIRect>> titlebarControls_;
  bool resolvingPointerHit_ = false;
  std::function<NoteImageDropEditor*(UIPoint)> noteImageDropEditor_;
  std::weak_ptr<NoteImageDropOverlay> noteImageDropOverlay_;
  bool handlingFileDrag_ = false;
};

}  // namespace norvale
