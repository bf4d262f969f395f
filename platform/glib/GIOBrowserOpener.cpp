#include "platform/glib/GIOBrowserOpener.h"

#include <gio/gio.h>

#include "platform/glib/GLibPtr.h"

namespace norvale {

bool GIOBrowserOpener::open(const std::string& url) {
  // The reason is the desktop's own text; the caller needs only the answer.
  GErrorPtr error;
  return g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out()) == TRUE;
}

}  // namespace norvale
