#include "platform/glib/GIOBrowserOpener.h"

#include <gio/gio.h>

namespace norvale {

bool GIOBrowserOpener::open(const std::string& url) {
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  // The reason is the desktop's own text; the caller needs only the answer.
  if (error) g_error_free(error);
  return launched == TRUE;
}

}  // namespace norvale
