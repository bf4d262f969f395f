/*
 * Installs a captureless function that turns each log record into three structured fields and
 * writes them at the matching GLib level.
 */
#include "app/composition/GLibLogSink.h"

#include <glib.h>

#include <string>

#include "base/log/Log.h"

namespace norvale {

namespace {

GLogLevelFlags levelOf(log::Level level) {
  switch (level) {
    case log::Level::debug:
      return G_LOG_LEVEL_DEBUG;
    case log::Level::info:
      return G_LOG_LEVEL_INFO;
    case log::Level::warning:
      return G_LOG_LEVEL_WARNING;
    case log::Level::error:
      return G_LOG_LEVEL_CRITICAL;
  }
  // Reached only by a value outside the four enumerators, such as a cast integer, which then logs
  // as a warning.
  return G_LOG_LEVEL_WARNING;
}

}  // namespace

void installGLibLogSink() {
  log::setSink([](const log::Record& record) {
    // The fields hold bare pointers into these strings, so both must live until the call below
    // returns. The length -1 has GLib read up to the terminating null, which c_str() guarantees.
    const std::string domain = "norvale-" + std::string(record.domain);
    const std::string message(record.message);
    const GLogLevelFlags level = levelOf(record.level);
    // The journal's priority for the level; GLib adds none of its own here.
    const char* priority = level == G_LOG_LEVEL_DEBUG     ? "7"
                           : level == G_LOG_LEVEL_INFO    ? "6"
                           : level == G_LOG_LEVEL_WARNING ? "4"
                                                          : "3";
    const GLogField fields[] = {
        {"GLIB_DOMAIN", domain.c_str(), -1},
        {"MESSAGE", message.c_str(), -1},
        {"PRIORITY", priority, -1},
    };
    g_log_structured_array(level, fields, G_N_ELEMENTS(fields));
  });
}

}  // namespace norvale
