#pragma once

#include <cstdint>
#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace norvale {

class EditorInputOwner;

// Puts an EditorInputOwner in front of a web view's widget on GTK 3. Its
// handlers run before the widget's own: while the owner inhibits input, key
// and button presses stop there; Ctrl+Z and Ctrl+Shift+Z (Caps Lock and Num
// Lock aside, no other modifier) go to the owner, which may leave them to
// the engine; every drag is answered here and never by the engine: a drag
// of files (text/uri-list) from outside the application with copy allowed
// is offered to the owner, anything else is refused. GtkAppMenu sends the
// Edit menu's commands on a filtered view through ownerOf().
//
// The filter lives with the widget (released when it is destroyed or
// detached); the owner is held by it. Needs GTK; main thread only.
class GtkEditorInputFilter {
 public:
  GtkEditorInputFilter() = delete;

  // Replaces any filter the widget had.
  static void attach(GtkWidget* widget, std::shared_ptr<EditorInputOwner> owner);
  static void detach(GtkWidget* widget);
  // The owner of a filtered widget; null for any other widget.
  static EditorInputOwner* ownerOf(GtkWidget* widget);

  // What an undo key event asks for: 1 undo, 2 redo, 0 neither. `keyval`
  // and `state` as GDK reports them.
  static int historyKeyOf(unsigned keyval, unsigned state);
};

}  // namespace norvale
