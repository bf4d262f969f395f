#pragma once

namespace norvale {

// Points the application's log (core/log) at GLib's structured logging, and
// so at the journal or stderr: each record becomes one g_log_structured call
// with the record's domain as GLIB_DOMAIN (prefixed "norvale-"), its text as
// MESSAGE, and its level mapped (debug → debug, info → info, warning →
// warning, error → critical, never GLib's fatal error level). Debug and
// info records show only when G_MESSAGES_DEBUG names their domain, as GLib
// does for every library. Call once, first thing in main.
void installGLibLogSink();

}  // namespace norvale
