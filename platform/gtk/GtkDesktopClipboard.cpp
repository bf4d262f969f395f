#include "platform/gtk/GtkDesktopClipboard.h"

#include <gtk/gtk.h>

#include <utility>
#include <vector>

#include "base/async/Completion.h"

namespace norvale {

namespace {

GtkClipboard* desktopClipboard() {
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// The bytes of one target, or nothing when the owner offers none.
Task<std::optional<std::vector<std::uint8_t>>> contents(const char* target) {
  using Bytes = std::optional<std::vector<std::uint8_t>>;
  co_return co_await CompletionAwaiter<Bytes>(
      [target](Completion<Bytes> completion, const TaskContext&) -> std::function<void()> {
        auto* held = new Completion<Bytes>(std::move(completion));
        gtk_clipboard_request_contents(
            desktopClipboard(), gdk_atom_intern_static_string(target),
            [](GtkClipboard*, GtkSelectionData* data, gpointer user) {
              std::unique_ptr<Completion<Bytes>> done(static_cast<Completion<Bytes>*>(user));
              const gint length = data == nullptr ? -1 : gtk_selection_data_get_length(data);
              if (length <= 0) {
                done->resolve(std::nullopt);
                return;
              }
              const guchar* bytes = gtk_selection_data_get_data(data);
              done->resolve(std::vector<std::uint8_t>(bytes, bytes + length));
            },
            held);
        // GTK ends every request with its callback (empty on timeout).
        return {};
      });
}

}  // namespace

struct GtkDesktopClipboard::Watch {
  std::uint64_t changes = 0;
  gulong handler = 0;
};

GtkDesktopClipboard::GtkDesktopClipboard() : watch_(std::make_shared<Watch>()) {}

GtkDesktopClipboard::~GtkDesktopClipboard() {
  if (watch_->handler != 0) g_signal_handler_disconnect(desktopClipboard(), watch_->handler);
}

void GtkDesktopClipboard::watch() const {
  if (watch_->handler != 0) return;
  watch_->handler = g_signal_connect(desktopClipboard(), "owner-change",
                                     G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer user) {
                                       ++static_cast<Watch*>(user)->changes;
                                     }),
                                     watch_.get());
}

void GtkDesktopClipboard::setText(std::string text) {
  watch();
  GtkClipboard* clipboard = desktopClipboard();
  // Clearing first drops any richer targets another copy left behind.
  gtk_clipboard_clear(clipboard);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
}

std::uint64_t GtkDesktopClipboard::changeCount() const {
  watch();
  return watch_->changes;
}

Task<std::optional<ClipboardImage>> GtkDesktopClipboard::image() {
  watch();
  for (const char* type : {"image/png", "image/jpeg"}) {
    std::optional<std::vector<std::uint8_t>> bytes = co_await contents(type);
    if (bytes) co_return ClipboardImage{std::move(*bytes), type};
  }
  co_return std::nullopt;
}

}  // namespace norvale
