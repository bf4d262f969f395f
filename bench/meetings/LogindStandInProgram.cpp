// A stand-in for systemd-logind on the desktop session's bus, for the
// observation CPU benchmark (measure-observing-cpu): the application is told
// to take that bus as its system bus, so its session counts as active and
// unlocked and meeting offers may be observed. Prints "ready" once it owns
// logind's name, then runs until SIGTERM.

#include <glib-unix.h>
#include <glib.h>

#include <cstdio>

#include "platform/glib/LogindStandIn.h"

int main() {
  norvale::LogindStandIn logind;
  if (!logind.owned()) {
    std::fprintf(stderr, "logind stand-in: the name is taken\n");
    return 1;
  }
  std::printf("ready %s\n", norvale::LogindStandIn::sessionBusAddress().c_str());
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
