#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkApplicationHost.h"
#include "platform/gtk/GtkDesktopTesting.h"

// The application host's main loop under the desktop session: its start-up
// and activations (a second launch of the same id is a reopen of the
// running instance), termination signals arriving through the loop, and
// the loop ending only when asked. GTK registers one GtkApplication per
// process: each test runs in a process of its own (as ctest runs them).

namespace norvale {
namespace {

class GtkApplicationHostDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initGtkDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  // Ends the loop after `seconds` whatever happens, so a test that waits in
  // vain fails instead of hanging.
  static guint watchdog(GtkApplicationHost& host, bool& fired, unsigned seconds = 15) {
    struct Data {
      GtkApplicationHost* host;
      bool* fired;
    };
    return g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, seconds,
        [](gpointer data) -> gboolean {
          auto* d = static_cast<Data*>(data);
          *d->fired = true;
          d->host->leaveMainLoop();
          return G_SOURCE_REMOVE;
        },
        new Data{&host, &fired}, [](gpointer data) { delete static_cast<Data*>(data); });
  }
};

TEST_F(GtkApplicationHostDesktopTest, ASecondLaunchReopensTheRunningInstance) {
  GtkApplicationHost host("jp.quorel.foundation.HostReopenTest");
  std::vector<std::string> events;
  int helperStatus = -1;
  host.onStartup = [&] { events.push_back("startup"); };
  host.onActivate = [&] {
    events.push_back("activate");
    if (events.size() == 2) {
      EXPECT_TRUE(host.isPrimaryInstance());
      // The second launch, as a user starting the application again.
      const char* argv[] = {NORVALE_SECOND_INSTANCE_FOR_TESTING,
                            "jp.quorel.foundation.HostReopenTest", nullptr};
      GError* error = nullptr;
      GPid pid = 0;
      ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                                G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error))
          << (error ? error->message : "");
      g_child_watch_add(
          pid,
          [](GPid child, gint status, gpointer data) {
            *static_cast<int*>(data) = g_spawn_check_wait_status(status, nullptr) ? 0 : status;
            g_spawn_close_pid(child);
          },
          &helperStatus);
    } else {
      host.leaveMainLoop();
    }
  };
  bool timedOut = false;
  guint timer = watchdog(host, timedOut);
  EXPECT_EQ(host.run("host-test"), 0);
  if (!timedOut) g_source_remove(timer);
  EXPECT_FALSE(timedOut) << "the second launch never reached the running instance";
  EXPECT_EQ(events, (std::vector<std::string>{"startup", "activate", "activate"}));
  // The helper ends once the running instance took its activation.
  iterateDefaultContextUntil([&] { return helperStatus != -1; }, std::chrono::seconds(5));
  EXPECT_EQ(helperStatus, 0) << "the second launch became an instance of its own";
}

TEST_F(GtkApplicationHostDesktopTest, TerminationSignalsArriveThroughTheLoop) {
  GtkApplicationHost host("jp.quorel.foundation.HostSignalTest");
  // Sent before the loop runs: it waits for the loop rather than killing us.
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  std::vector<int> signals;
  int activations = 0;
  host.onActivate = [&] {
    ++activations;
    kill(getpid(), SIGINT);
  };
  host.onSignal = [&](int signal) {
    signals.push_back(signal);
    if (signals.size() == 2) host.leaveMainLoop();
  };
  bool timedOut = false;
  guint timer = watchdog(host, timedOut);
  EXPECT_EQ(host.run("host-test"), 0);
  if (!timedOut) g_source_remove(timer);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(activations, 1);
  // Each signal once; GLib does not keep the order of two pending ones.
  std::sort(signals.begin(), signals.end());
  EXPECT_EQ(signals, (std::vector<int>{SIGINT, SIGTERM}));
}

// The first signal's handler may run a nested loop (an alert asking whether
// to quit); a second signal arrives inside it, as the way out of it.
TEST_F(GtkApplicationHostDesktopTest, ASecondSignalArrivesInsideTheFirstOnesNestedLoop) {
  GtkApplicationHost host("jp.quorel.foundation.HostNestedSignalTest");
  std::vector<int> signals;
  bool nestedEnded = false;
  host.onActivate = [&] { kill(getpid(), SIGTERM); };
  host.onSignal = [&](int signal) {
    signals.push_back(signal);
    if (signals.size() > 1) return;
    // Runs until the second signal came, or for five seconds.
    struct Nested {
      std::vector<int>* signals;
      GMainLoop* loop;
      int ticks = 0;
    } nested{&signals, g_main_loop_new(nullptr, FALSE)};
    kill(getpid(), SIGTERM);
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          auto* state = static_cast<Nested*>(data);
          if (state->signals->size() < 2 && ++state->ticks < 500) return G_SOURCE_CONTINUE;
          g_main_loop_quit(state->loop);
          return G_SOURCE_REMOVE;
        },
        &nested);
    g_main_loop_run(nested.loop);
    g_main_loop_unref(nested.loop);
    nestedEnded = signals.size() == 2;
    host.leaveMainLoop();
  };
  bool timedOut = false;
  guint timer = watchdog(host, timedOut);
  EXPECT_EQ(host.run("host-test"), 0);
  if (!timedOut) g_source_remove(timer);
  EXPECT_FALSE(timedOut);
  EXPECT_TRUE(nestedEnded) << "the second signal waited for the first one's handler";
  EXPECT_EQ(signals, (std::vector<int>{SIGTERM, SIGTERM}));
}

TEST_F(GtkApplicationHostDesktopTest, ClosingEveryWindowKeepsTheLoopAndTheFocusIsFollowed) {
  GtkApplicationHost host("jp.quorel.foundation.HostWindowTest");
  GtkWidget* window = nullptr;
  std::vector<bool> activeChanges;
  bool loopOutlivedTheWindow = false;
  host.onActivate = [&] {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    host.addWindow(GTK_WINDOW(window));
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
  };
  host.onActiveChanged = [&](bool active) {
    activeChanges.push_back(active);
    EXPECT_EQ(host.isActive(), active);
    if (active) {
      gtk_widget_destroy(window);  // the last window goes
      g_timeout_add(
          300,
          [](gpointer data) -> gboolean {
            auto* flag = static_cast<std::pair<bool*, GtkApplicationHost*>*>(data);
            *flag->first = true;
            flag->second->leaveMainLoop();
            delete flag;
            return G_SOURCE_REMOVE;
          },
          new std::pair<bool*, GtkApplicationHost*>(&loopOutlivedTheWindow, &host));
    }
  };
  bool timedOut = false;
  guint timer = watchdog(host, timedOut);
  EXPECT_EQ(host.run("host-test"), 0);
  if (!timedOut) g_source_remove(timer);
  EXPECT_FALSE(timedOut) << "the window never got the focus";
  EXPECT_TRUE(loopOutlivedTheWindow);
  ASSERT_GE(activeChanges.size(), 2u);
  EXPECT_TRUE(activeChanges.front());
  EXPECT_FALSE(activeChanges.back());
}

}  // namespace
}  // namespace norvale
