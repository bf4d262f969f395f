/*
 * Asks the user where to save a file and gives the path to the waiting coroutine, or nothing when
 * the question is cancelled. Each call makes a dialog and a shared record of it, which both the
 * response handler and the cancel function hold. Whichever of the two runs first marks the record
 * done and resolves the completion; the other then does nothing. The folder of an accepted file
 * goes into a value shared with the chooser, where the next call finds it.
 */
#include "platform/gtk/GtkSaveFileChooser.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "base/async/Completion.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"

namespace norvale {

namespace {

using Answer = std::optional<std::string>;

// One open question: its dialog (held until answered) and the waiting task.
struct Open {
  GObjectPtr<GtkFileChooserNative> dialog;
  // Empty only until `choose` moves the completion in, before the dialog is shown.
  std::optional<Completion<Answer>> completion;
  std::shared_ptr<std::optional<std::string>> lastFolder;
  bool done = false;
};

void onResponse(GtkNativeDialog* dialog, gint response, gpointer user) {
  // A copy, so that the record outlives the signal's own pointer to it if the handler is released
  // meanwhile.
  const std::shared_ptr<Open> open = *static_cast<std::shared_ptr<Open>*>(user);
  if (open->done) return;
  // Set before resolving, so that a cancel arriving from the resumed task finds the question
  // closed.
  open->done = true;
  Answer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    const auto file = GObjectPtr<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    const GCharPtr path = GCharPtr::adopt(file ? g_file_get_path(file.get()) : nullptr);
    // A chosen place without a local path has none to give and is answered like a cancel.
    if (path) {
      answer = std::string(path.get());
      // For "/home/u/a.png" this remembers "/home/u".
      const GCharPtr folder = GCharPtr::adopt(g_path_get_dirname(path.get()));
      if (folder) *open->lastFolder = std::string(folder.get());
    }
  }
  open->completion->resolve(std::move(answer));
  // GTK holds the dialog for the rest of this signal.
  open->dialog.reset();
}

}  // namespace

GtkSaveFileChooser::GtkSaveFileChooser(std::function<GtkWindow*()> parent, std::string title,
                                       std::optional<std::string> startFolder)
    : parent_(std::move(parent)),
      title_(std::move(title)),
      startFolder_(std::move(startFolder)),
      lastFolder_(std::make_shared<std::optional<std::string>>()) {}

// The XDG entry can be unset or name a folder that does not exist; both lead to the home folder.
std::string GtkSaveFileChooser::picturesFolder() {
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  if (pictures != nullptr && g_file_test(pictures, G_FILE_TEST_IS_DIR)) return pictures;
  return g_get_home_dir();
}

Task<std::optional<std::string>> GtkSaveFileChooser::choose(std::string name) {
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  // Read once per question, and captured by value like the title, so the dialog needs nothing from
  // this object afterwards.
  const std::optional<std::string> folder = lastFolder_->has_value() ? *lastFolder_ : startFolder_;
  co_return co_await CompletionAwaiter<Answer>(
      [parent, name, folder, title = title_, last = lastFolder_](
          Completion<Answer> completion, const TaskContext&) -> std::function<void()> {
        auto open = std::make_shared<Open>();
        open->lastFolder = last;
        open->dialog = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
            title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "キャンセル"));
        open->completion.emplace(std::move(completion));
        GtkFileChooserNative* dialog = open->dialog.get();
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_create_folders(chooser, TRUE);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (folder) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
        gtk_file_chooser_set_current_name(chooser, name.c_str());
        // The handler owns its own shared pointer, freed with the closure. Record and dialog thus
        // hold each other until either ending resets `dialog`.
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(onResponse), new std::shared_ptr<Open>(open),
            +[](gpointer user, GClosure*) { delete static_cast<std::shared_ptr<Open>*>(user); },
            GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        return [open] {
          // A cancelled question closes its dialog as a cancel would.
          if (open->done) return;
          open->done = true;
          // Hiding ends the dialog without a "response" signal, so the completion is resolved
          // here.
          if (open->dialog) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(open->dialog.get()));
          open->completion->resolve(std::nullopt);
          open->dialog.reset();
        };
      });
}

}  // namespace norvale
