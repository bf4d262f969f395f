/*
 * Passes one message to GLib's log, bounded by its length rather than a terminator.
 */
#include "platform/session/SessionLog.h"

#include <glib.h>

namespace norvale {

void logSessionMessage(std::string_view message) {
  g_log("norvale", G_LOG_LEVEL_MESSAGE, "%.*s", static_cast<int>(message.size()), message.data());
}

}  // namespace norvale
