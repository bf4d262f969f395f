#pragma once

#include "base/check/WeakPtr.h"

namespace norvale {

class EditorHost;
class WebView;

// What the window system the editor's web views live in does and tells for
// the editor host: the routing of the Edit menu and the undo keys of each
// web view to the host's undo history, and where keyboard input goes. The
// composition root gives it; main thread only.
class EditorWindowSystem {
 public:
  virtual ~EditorWindowSystem() = default;

  // Routes the Edit menu and the undo keys of `web`, a new web view of
  // `host`, to that host's undo history.
  virtual void attachHistory(WebView& web, WeakPtr<EditorHost> host) = 0;
  // Takes that routing off `web`, a web view its host replaced.
  virtual void detachHistory(WebView& web) = 0;
  // Whether `web` (or a view inside it) has its window's focus; false for
  // no web view.
  virtual bool webViewFocused(const WebView* web) const = 0;
  // Whether `web`'s window is the key window; false for no web view.
  virtual bool keyWindow(const WebView* web) const = 0;
};

}  // namespace norvale
