/*
 * Asks for files with GTK's native open dialog and answers the waiting task with their local
 * paths. choose sets up one OpenChoice, shared by the dialog's response handler and the function
 * that cancels the wait. Whichever runs first goes through finishChoice, which answers once; the
 * other then finds it done and returns. Cancelling either way gives an empty list.
 */
#include "platform/gtk/GtkOpenFileChooser.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "base/async/Completion.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

namespace {

using Paths = std::vector<std::filesystem::path>;

// One open dialog: held until answered, with the waiting task and the
// registry entry that says a modal surface is up.
struct OpenChoice {
  // The dialog's signal handler holds this choice and the choice holds the dialog. Resetting this
  // pointer breaks that cycle; otherwise neither would be freed.
  GObjectPtr<GtkFileChooserNative> dialog;
  std::optional<Completion<Paths>> completion;
  ModalRegistry::Token modal;
  // Shared with the chooser, so an answer can be recorded without reaching back to the chooser
  // object.
  std::shared_ptr<std::optional<std::string>> lastFolder;
  bool done = false;
};

Paths chosenPaths(GtkFileChooser* chooser) {
  Paths paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    auto* file = static_cast<GFile*>(item->data);
    const GCharPtr path = GCharPtr::adopt(g_file_get_path(file));
    // A location without a local path (a network mount's URI) is not a file
    // this application can read.
    if (path) paths.emplace_back(path.get());
  }
  // The list and a reference to each file in it belong to the caller, so both are released.
  g_slist_free_full(files, g_object_unref);
  return paths;
}

void finishChoice(const std::shared_ptr<OpenChoice>& open, Paths paths) {
  if (open->done) return;
  open->done = true;
  // Ended before the task is answered, so code that resumes with the paths no longer finds this
  // dialog registered as modal.
  open->modal.reset();
  open->completion->resolve(std::move(paths));
}

void onOpenChoiceResponse(GtkNativeDialog* dialog, gint response, gpointer user) {
  // A copy, not a reference: dropping the dialog can free the handler's own pointer, and the
  // choice must last until this function returns.
  const std::shared_ptr<OpenChoice> open = *static_cast<std::shared_ptr<OpenChoice>*>(user);
  if (open->done) return;
  Paths paths;
  // Any other response, such as cancel or a closed window, leaves the list empty and the last
  // folder unchanged.
  if (response == GTK_RESPONSE_ACCEPT) {
    paths = chosenPaths(GTK_FILE_CHOOSER(dialog));
    if (!paths.empty()) *open->lastFolder = paths.front().parent_path().string();
  }
  finishChoice(open, std::move(paths));
  // GTK holds the dialog for the rest of this signal.
  open->dialog.reset();
}

// Changes ASCII letters only, so the bytes of multibyte UTF-8 characters pass through intact.
std::string upperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

GtkFileFilter* makeFilter(const FileChooser::Filter& filter) {
  GtkFileFilter* made = gtk_file_filter_new();
  gtk_file_filter_set_name(made, filter.name.c_str());
  // GTK 3 matches patterns case-sensitively.
  for (const std::string& pattern : filter.patterns) {
    gtk_file_filter_add_pattern(made, pattern.c_str());
    const std::string upper = upperCase(pattern);
    // "*.pdf" also gets "*.PDF", though "*.Pdf" stays unmatched; a pattern without small letters,
    // such as "*", is added once.
    if (upper != pattern) gtk_file_filter_add_pattern(made, upper.c_str());
  }
  // The filter is returned with a floating reference, which the chooser takes over when it is
  // added.
  return made;
}

}  // namespace

GtkOpenFileChooser::GtkOpenFileChooser(ModalRegistry& modals, std::function<GtkWindow*()> parent)
    : modals_(modals),
      parent_(std::move(parent)),
      lastFolder_(std::make_shared<std::optional<std::string>>()) {}

Task<Paths> GtkOpenFileChooser::choose(Request request) {
  // Looked up for each request, so the dialog belongs to the window that is current then; null
  // gives a dialog without a parent.
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  ModalRegistry* modals = &modals_;
  auto lastFolder = lastFolder_;
  co_return co_await CompletionAwaiter<Paths>([parent, modals, lastFolder,
                                               request = std::move(request)](
                                                  Completion<Paths> completion,
                                                  const TaskContext&) -> std::function<void()> {
    auto open = std::make_shared<OpenChoice>();
    open->lastFolder = lastFolder;
    open->dialog = GObjectPtr<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN,
                                    request.acceptLabel.c_str(), request.cancelLabel.c_str()));
    // Filled in before the dialog is shown, since a response resolves it.
    open->completion.emplace(std::move(completion));
    open->modal = modals->beginApplicationModal();
    GtkFileChooserNative* dialog = open->dialog.get();
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    const std::string folder = lastFolder->value_or(g_get_home_dir());
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    for (const FileChooser::Filter& filter : request.filters)
      gtk_file_chooser_add_filter(chooser, makeFilter(filter));
    // The handler owns a heap-allocated shared pointer that keeps the choice alive while the
    // dialog can respond; GLib calls the deleter when the handler is disconnected.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(onOpenChoiceResponse), new std::shared_ptr<OpenChoice>(open),
        +[](gpointer user, GClosure*) { delete static_cast<std::shared_ptr<OpenChoice>*>(user); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return [open] {
      // A cancelled question closes its dialog as a cancel would.
      if (open->done) return;
      // Hiding a native dialog emits no response, so the task has to be answered explicitly below.
      if (open->dialog) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(open->dialog.get()));
      finishChoice(open, {});
      open->dialog.reset();
    };
  });
}

}  // namespace norvale
