#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "features/notes/editor/rules/EditorRevokeReason.h"

namespace norvale {

class NoteEditorHost;
class NoteImageDropEditor;

// The note editor pane as the application lifecycle drives it. Main thread
// only.
class EditorPane {
 public:
  virtual ~EditorPane() = default;

  virtual void revoke(EditorRevokeReason reason) = 0;
  virtual void setSettingsObscured(bool obscured) = 0;
  virtual void setRecordingFooterVisible(bool visible) = 0;
  // The editor view's top inset below the window's top (148 plus the notice
  // cards above the note).
  virtual void setTopInset(double inset) = 0;
  // Drops a pending image drop and retires the image work (resignation,
  // minimising).
  virtual void stopImageWork() = 0;
  // The editor's web view identity while its view is shown and its web view
  // was created, loaded and not stopped.
  virtual std::optional<std::uint64_t> liveWebIdentity() const = 0;
  // What takes a note image dropped onto the shell.
  virtual NoteImageDropEditor* imageDropEditor() = 0;
  // Whether the editor's view is its window's keyboard focus (what the
  // typing goes to while the window is active).
  virtual bool ownsKeyboardFocus() const = 0;
  // Gives the editor's view the keyboard focus.
  virtual void focusEditor() = 0;
};

// Makes the note editor pane at launch; none when its packaged files are
// missing.
class EditorFactory {
 public:
  virtual ~EditorFactory() = default;

  virtual std::unique_ptr<NoteEditorHost> make(std::chrono::seconds initializationTimeout) = 0;
};

}  // namespace norvale
