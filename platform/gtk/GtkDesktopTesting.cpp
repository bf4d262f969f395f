/*
 * Sets the environment variables before opening the display, because GDK and GSettings read them
 * when they start up.
 */
#include "platform/gtk/GtkDesktopTesting.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace norvale {

bool initGtkDesktopForTesting(SyntheticInput input) {
  setenv("GDK_BACKEND", "x11", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  if (input == SyntheticInput::coreEvents) setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
  return gtk_init_check(nullptr, nullptr);
}

}  // namespace norvale
