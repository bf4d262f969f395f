#pragma once

#include <functional>

namespace norvale {

// What the recipes owner asks of the recording panel's summary template
// editor: the lifecycle asks the recipes owner for both editors' guarded
// exits, and a navigation waits for whichever editor is open.
//
// Main thread only. An implementation may outlive the editor it reaches: its
// members then answer as for no editor (false, nothing done).
class SummaryTemplateEditor {
 public:
  virtual ~SummaryTemplateEditor() = default;

  virtual bool editorPresented() const = 0;
  virtual bool editorOpening() const = 0;
  virtual bool exitPending() const = 0;
  // Ends the session's template editing (`purge` also removes the user's
  // local drafts).
  virtual void invalidate(bool purge) = 0;
  // The editor closes through its handshake, the shell and note editor
  // pages take the given modality and `completion` hears once whether it
  // closed. False when refused now; `completion` is then never called.
  virtual bool requestExit(bool shellInhibited, bool editorInhibited,
                           std::function<void(bool)> completion) = 0;
  // Closes the recording panel that showed the editor.
  virtual void closePanel() = 0;
};

}  // namespace norvale
