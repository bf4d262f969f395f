#pragma once

#include <string>
#include <vector>

#include "base/check/WeakPtr.h"
#include "platform/ui/EditorInputOwner.h"

namespace norvale {

class EditorHost;
class WebView;

// What the editor's web view asks of its host: the undo keys and the Edit
// menu's undo and redo go to the page's own history through the host (not
// the engine's undo); input is swallowed while the host holds the document
// modal; file drops need the host's note image drop, which accepts nothing
// until note images exist. Without a host (gone, or the view replaced)
// nothing is inhibited, the undo keys are left to the engine and the menu's
// undo and redo do nothing.
//
// Holds the host weakly and the web view by address only (compared, never
// used). Main thread only.
class EditorHistoryWebView final : public EditorInputOwner {
 public:
  EditorHistoryWebView(WeakPtr<EditorHost> historyHost, const WebView* web);

  bool inputInhibited() const override;
  bool historyKey(bool redo) override;
  void historyMenu(bool redo) override;
  bool acceptsFileDrop() const override;
  bool dropFiles(const std::vector<std::string>& paths) override;

 private:
  WeakPtr<EditorHost> historyHost_;
  const WebView* web_;
};

}  // namespace norvale
