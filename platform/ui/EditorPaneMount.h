#pragma once

#include <memory>

namespace norvale {

class PaneSurface;

// An editor pane's place in the main window: its web view laid over the
// whole of the window's content, above the shell page, with no window of
// its own. What lies below takes no input while it is mounted and shown.
//
// Main thread only.
class EditorPaneMount {
 public:
  virtual ~EditorPaneMount() = default;

  // The view the pane is drawn in, for the presentation gate.
  virtual std::shared_ptr<PaneSurface> surface() const = 0;
  virtual void mount() = 0;
  // Takes the pane out of the window; nothing when not mounted.
  virtual void unmount() = 0;
  virtual bool mounted() const = 0;
  // Gives the pane's web view the keyboard focus.
  virtual void focus() = 0;
};

}  // namespace norvale
