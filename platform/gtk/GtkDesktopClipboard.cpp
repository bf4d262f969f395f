#include "platform/gtk/GtkDesktopClipboard.h"

#include <gtk/gtk.h>

namespace norvale {

void GtkDesktopClipboard::setText(std::string text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Clearing first drops any richer targets another copy left behind.
  gtk_clipboard_clear(clipboard);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
}

}  // namespace norvale
