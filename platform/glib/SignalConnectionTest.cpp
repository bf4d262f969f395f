/*
 * Checks, with a GCancellable as a plain signal source, that a SignalConnection survives moves,
 * disconnects once its last holder goes, and resets quietly when the handler is already gone.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <utility>

#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"

namespace norvale {
namespace {

void countCall(GCancellable*, gpointer data) {
  ++*static_cast<int*>(data);
}

void countWarning(const gchar*, GLogLevelFlags, const gchar*, gpointer data) {
  ++*static_cast<int*>(data);
}

// Emits the signal without cancelling, so one object can emit it repeatedly.
void emitCancelled(GCancellable* cancellable) {
  g_signal_emit_by_name(cancellable, "cancelled");
}

TEST(SignalConnection, KeepsTheHandlerUntilItsLastOwnerGoes) {
  auto cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  int calls = 0;
  {
    auto first =
        SignalConnection::connect(cancellable.get(), "cancelled", G_CALLBACK(countCall), &calls);
    SignalConnection moved = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_TRUE(moved);
    emitCancelled(cancellable.get());
    EXPECT_EQ(calls, 1);
    // Starts empty, so the next line takes the move assignment path rather than the move
    // constructor.
    SignalConnection other;
    other = std::move(moved);
    emitCancelled(cancellable.get());
    EXPECT_EQ(calls, 2) << "a move disconnected the handler";
  }
  emitCancelled(cancellable.get());
  EXPECT_EQ(calls, 2) << "the handler outlived its connection";
}

TEST(SignalConnection, ResetAfterTheInstanceDroppedItsHandlersWarnsOfNothing) {
  // A destroyed GTK widget drops its handlers while references to it remain.
  auto cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  int calls = 0;
  int warnings = 0;
  // Disconnecting an ID that GObject no longer knows logs in this domain, so the count shows
  // whether reset() tried it.
  const guint handler = g_log_set_handler(
      "GLib-GObject", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
      countWarning, &warnings);
  auto connection =
      SignalConnection::connect(cancellable.get(), "cancelled", G_CALLBACK(countCall), &calls);
  g_signal_handlers_destroy(cancellable.get());
  connection.reset();
  // Removed before the test ends, since the handler writes to a local.
  g_log_remove_handler("GLib-GObject", handler);
  EXPECT_FALSE(connection);
  EXPECT_EQ(warnings, 0);
  emitCancelled(cancellable.get());
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace norvale
