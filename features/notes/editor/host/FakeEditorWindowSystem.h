#pragma once

#include <utility>
#include <vector>

#include "features/notes/editor/host/EditorWindowSystem.h"

namespace norvale {

// A window system whose focus the test sets, recording the history routing
// the host asks for.
class FakeEditorWindowSystem final : public EditorWindowSystem {
 public:
  struct Link {
    WebView* web = nullptr;
    // Null for a routing taken off.
    WeakPtr<EditorHost> host;
    bool attached = false;
  };

  void attachHistory(WebView& web, WeakPtr<EditorHost> host) override {
    links.push_back({&web, std::move(host), true});
  }
  void detachHistory(WebView& web) override { links.push_back({&web, {}, false}); }
  bool webViewFocused(const WebView*) const override { return focused; }
  bool keyWindow(const WebView*) const override { return keyWindowActive; }

  bool focused = true;
  bool keyWindowActive = true;
  std::vector<Link> links;
};

}  // namespace norvale
