// A second launch of an application id (argv[1]) for the desktop tests: it
// registers on the session bus, finds the running instance, asks it to
// activate and ends. Exit status 3 when it became the primary instance
// itself (nobody was running), else what g_application_run answered.
#include <gtk/gtk.h>

#include "platform/gtk/GtkApplicationHost.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  norvale::GtkApplicationHost host(argv[1]);
  bool primary = false;
  host.onActivate = [&] {
    primary = true;
    host.leaveMainLoop();
  };
  const int status = host.run(argv[0]);
  return primary ? 3 : status;
}
