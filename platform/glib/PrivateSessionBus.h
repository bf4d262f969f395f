#pragma once

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GError GError;

namespace norvale {

// A new connection of its own to the bus at `address`, not the process's
// shared one: whoever owns it runs it on their own thread and context, and
// losing the bus does not end the process (exiting on close is off). Null,
// with `error` set when given, if it cannot connect. Transfer full.
GDBusConnection* connectPrivateBus(const char* address, GError** error = nullptr);
// The same for the session bus; null without one.
GDBusConnection* connectPrivateSessionBus(GError** error = nullptr);

}  // namespace norvale
