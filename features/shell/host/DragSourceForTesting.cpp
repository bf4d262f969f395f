// A separate application for the desktop tests to drag files from: a
// 200 x 200 window at the position given, whose whole area is a drag source
// offering one URI. Drops from another process are what the shell's note
// image drop takes; a drag inside the test process would count as the
// application's own.
//
//   DragSourceForTesting <uri> <x> <y> <copy|move>
//
// Prints "ready" once its window is shown and "finished" after each drag.
// Ends when its standard input closes.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* gURI = nullptr;

void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {const_cast<gchar*>(gURI), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

void onDragEnd(GtkWidget*, GdkDragContext*, gpointer) {
  std::printf("finished\n");
  std::fflush(stdout);
}

gboolean onMapped(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  return FALSE;
}

gboolean onInput(GIOChannel*, GIOCondition, gpointer) {
  gtk_main_quit();
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  gtk_init(&argc, &argv);
  gURI = argv[1];
  GdkDragAction action = std::strcmp(argv[4], "move") == 0 ? GDK_ACTION_MOVE : GDK_ACTION_COPY;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), source);
  GtkTargetEntry entries[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, entries, 1, action);
  g_signal_connect(source, "drag-data-get", G_CALLBACK(onDataGet), nullptr);
  g_signal_connect(source, "drag-end", G_CALLBACK(onDragEnd), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(onMapped), nullptr);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
