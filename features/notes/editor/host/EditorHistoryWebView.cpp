#include "features/notes/editor/host/EditorHistoryWebView.h"

#include "features/notes/editor/host/EditorHost.h"

namespace norvale {

namespace {

EditorHistoryAction actionOf(bool redo) {
  return redo ? EditorHistoryAction::redo : EditorHistoryAction::undo;
}

}  // namespace

EditorHistoryWebView::EditorHistoryWebView(WeakPtr<EditorHost> historyHost, const WebView* web)
    : historyHost_(std::move(historyHost)), web_(web) {}

bool EditorHistoryWebView::inputInhibited() const {
  EditorHost* host = historyHost_.get();
  return host != nullptr && host->modalInputInhibited();
}

bool EditorHistoryWebView::historyKey(bool redo) {
  EditorHost* host = historyHost_.get();
  if (host == nullptr || !host->ownsHistoryMenuContext(web_)) return false;
  // Taken whatever the host decides: the engine's own undo must never run
  // on the editor's document.
  host->performMenuHistory(actionOf(redo), web_);
  return true;
}

void EditorHistoryWebView::historyMenu(bool redo) {
  if (EditorHost* host = historyHost_.get()) host->performMenuHistory(actionOf(redo), web_);
}

bool EditorHistoryWebView::acceptsFileDrop() const {
  // No note image drop exists to accept one yet.
  return false;
}

bool EditorHistoryWebView::dropFiles(const std::vector<std::string>&) {
  return false;
}

}  // namespace norvale
