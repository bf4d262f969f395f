/*
 * Offers text or an image on the desktop's clipboard, reads an image back from it and counts its
 * owner changes. Both setters hand GTK a heap copy of the data with one function that serves it
 * and one that frees it, since other programs ask for the bytes later. Reading goes the other way,
 * through a request whose callback resumes the waiting coroutine. Each public method calls watch()
 * first, so counting starts with the first use.
 */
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
        // GTK's callback is a plain function without captures, so the completion travels as its
        // user pointer. The unique_ptr in the callback frees it on both paths.
        auto* held = new Completion<Bytes>(std::move(completion));
        gtk_clipboard_request_contents(
            desktopClipboard(), gdk_atom_intern_static_string(target),
            [](GtkClipboard*, GtkSelectionData* data, gpointer user) {
              std::unique_ptr<Completion<Bytes>> done(static_cast<Completion<Bytes>*>(user));
              const gint length = data == nullptr ? -1 : gtk_selection_data_get_length(data);
              // A failed request has length -1. An empty target counts as absent too, so callers
              // never get an empty vector.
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

// Its address is the signal's user data, so it lives on the heap. A handler of 0 means not
// connected yet.
struct GtkDesktopClipboard::Watch {
  std::uint64_t changes = 0;
  gulong handler = 0;
};

GtkDesktopClipboard::GtkDesktopClipboard() : watch_(std::make_shared<Watch>()) {}

// GTK owns the clipboard, which outlives this object, so the handler has to be taken off by hand.
GtkDesktopClipboard::~GtkDesktopClipboard() {
  if (watch_->handler != 0) g_signal_handler_disconnect(desktopClipboard(), watch_->handler);
}

// Repeated calls return at once, so a change is counted once. It is const because changeCount()
// may be the first use, in which case that returns 0 whatever happened earlier.
void GtkDesktopClipboard::watch() const {
  if (watch_->handler != 0) return;
  watch_->handler = g_signal_connect(desktopClipboard(), "owner-change",
                                     G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer user) {
                                       ++static_cast<Watch*>(user)->changes;
                                     }),
                                     watch_.get());
}

bool GtkDesktopClipboard::setText(std::string text) {
  watch();
  GtkClipboard* clipboard = desktopClipboard();
  // Clearing first drops any richer targets another copy left behind.
  gtk_clipboard_clear(clipboard);
  // As gtk_clipboard_set_text() does, but it keeps quiet when the selection
  // could not be owned: the text targets, served from a copy of our own.
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* held = new std::string(std::move(text));
  // Once this succeeds, GTK owns `held` and frees it through the second function when the contents
  // are replaced or cleared. On failure it calls neither function, so the copy is deleted below.
  const gboolean taken = gtk_clipboard_set_with_data(
      clipboard, targets, static_cast<guint>(count),
      [](GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
        const auto& offered = *static_cast<std::string*>(user);
        gtk_selection_data_set_text(data, offered.c_str(), static_cast<gint>(offered.size()));
      },
      [](GtkClipboard*, gpointer user) { delete static_cast<std::string*>(user); }, held);
  gtk_target_table_free(targets, count);
  if (!taken) {
    delete held;
    return false;
  }
  // A null target list lets a clipboard manager store every form offered.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return true;
}

bool GtkDesktopClipboard::setImage(ClipboardImage image) {
  watch();
  GtkClipboard* clipboard = desktopClipboard();
  auto* held = new ClipboardImage(std::move(image));
  // Borrows the type's characters from `held`, so it is built after the move and is valid only
  // while `held` lives.
  const GtkTargetEntry target{const_cast<gchar*>(held->mediaType.c_str()), 0, 0};
  gtk_clipboard_clear(clipboard);
  const gboolean taken = gtk_clipboard_set_with_data(
      clipboard, &target, 1,
      [](GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
        const auto& offered = *static_cast<ClipboardImage*>(user);
        // The 8 is the size of a unit in bits: the image goes out as plain bytes.
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, offered.bytes.data(),
                               static_cast<gint>(offered.bytes.size()));
      },
      [](GtkClipboard*, gpointer user) { delete static_cast<ClipboardImage*>(user); }, held);
  if (!taken) {
    delete held;
    return false;
  }
  // A clipboard manager may keep the image after the application quits.
  gtk_clipboard_set_can_store(clipboard, &target, 1);
  return true;
}

std::uint64_t GtkDesktopClipboard::changeCount() const {
  watch();
  return watch_->changes;
}

Task<std::optional<ClipboardImage>> GtkDesktopClipboard::image() {
  watch();
  // PNG is asked for first, and JPEG only when PNG yields nothing. The result carries the type
  // that was requested.
  for (const char* type : {"image/png", "image/jpeg"}) {
    std::optional<std::vector<std::uint8_t>> bytes = co_await contents(type);
    if (bytes) co_return ClipboardImage{std::move(*bytes), type};
  }
  co_return std::nullopt;
}

}  // namespace norvale
