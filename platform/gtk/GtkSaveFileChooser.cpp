#include "platform/gtk/GtkSaveFileChooser.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "base/async/Completion.h"

namespace norvale {

namespace {

using Answer = std::optional<std::string>;

struct Open {
  GtkFileChooserNative* dialog = nullptr;
  Completion<Answer> completion;
  bool done = false;
};

}  // namespace

GtkSaveFileChooser::GtkSaveFileChooser(std::function<GtkWindow*()> parent)
    : parent_(std::move(parent)) {}

Task<std::optional<std::string>> GtkSaveFileChooser::choose(std::string name) {
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  co_return co_await CompletionAwaiter<Answer>(
      [parent, name](Completion<Answer> completion, const TaskContext&) -> std::function<void()> {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            "画像を保存", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "キャンセル");
        auto open = std::make_shared<Open>(Open{dialog, std::move(completion), false});
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_create_folders(chooser, TRUE);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, name.c_str());
        auto* held = new std::shared_ptr<Open>(open);
        g_signal_connect_data(
            dialog, "response",
            G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer user) {
              auto& open = **static_cast<std::shared_ptr<Open>*>(user);
              if (open.done) return;
              open.done = true;
              Answer answer;
              if (response == GTK_RESPONSE_ACCEPT) {
                GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
                if (file != nullptr) {
                  if (char* path = g_file_get_path(file)) {
                    answer = std::string(path);
                    g_free(path);
                  }
                  g_object_unref(file);
                }
              }
              open.completion.resolve(std::move(answer));
              // Held until here since the question began.
              g_object_unref(dialog);
            }),
            held,
            +[](gpointer user, GClosure*) { delete static_cast<std::shared_ptr<Open>*>(user); },
            GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        return [open] {
          // A cancelled question closes its dialog as a cancel would.
          if (open->done) return;
          open->done = true;
          gtk_native_dialog_hide(GTK_NATIVE_DIALOG(open->dialog));
          open->completion.resolve(std::nullopt);
          g_object_unref(open->dialog);
        };
      });
}

}  // namespace norvale
