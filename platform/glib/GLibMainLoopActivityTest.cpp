#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibMainLoopActivity.h"
#include "platform/glib/GLibTestLoop.h"

namespace norvale {
namespace glib_main_loop_activity_test {

using namespace std::chrono_literals;

// Runs `job` as a timer of `executor` and iterates `loop` until it ran.
void runAsTimer(GLibTestLoop& loop, GLibExecutor& executor, const std::function<void()>& job) {
  bool ran = false;
  executor.postAfter(ClockKind::uptime, 0ms, [&] {
    job();
    ran = true;
  });
  ASSERT_TRUE(loop.iterateUntil([&] { return ran; }, 5s));
}

gboolean ignoreSource(gpointer) {
  return G_SOURCE_REMOVE;
}

TEST(GLibMainLoopActivity, IsQuietOnlyWhenNothingButTheAskingDispatchRanSinceTheMark) {
  GLibTestLoop loop;
  GLibExecutor executor(loop.context());
  GLibMainLoopActivity activity(executor);

  std::optional<bool> quiet;
  runAsTimer(loop, executor, [&] { quiet = activity.quietSinceMark(); });
  EXPECT_EQ(quiet, false) << "before any mark";

  struct Case {
    const char* name;
    std::function<void()> between;
    bool quiet;
  };
  const Case cases[] = {
      {"nothing", [] {}, true},
      {"a posted job", [&] { executor.post([] {}); }, false},
      {"another timer", [&] { executor.postAfter(ClockKind::uptime, 0ms, [] {}); }, false},
      // A job posted from another thread wakes the loop through its
      // wake-up descriptor, as do the display and the sockets.
      {"a wake-up from another thread",
       [&] { std::thread([context = loop.context()] { g_main_context_wakeup(context); }).join(); },
       false},
      // Idle work of other libraries never reaches the application.
      {"a foreign idle source",
       [&] {
         GSource* idle = g_idle_source_new();
         g_source_set_callback(idle, ignoreSource, nullptr, nullptr);
         g_source_attach(idle, loop.context());
         g_source_unref(idle);
       },
       true},
  };
  for (const Case& c : cases) {
    runAsTimer(loop, executor, [&] { activity.mark(); });
    c.between();
    loop.drain();
    quiet.reset();
    runAsTimer(loop, executor, [&] { quiet = activity.quietSinceMark(); });
    EXPECT_EQ(quiet, c.quiet) << c.name;
  }

  // A descriptor that woke the loop in the very iteration that marked: what
  // it woke may be dispatched after the mark, so the next asking is told.
  bool marked = false;
  executor.postAfter(ClockKind::uptime, 0ms, [&] {
    activity.mark();
    marked = true;
  });
  std::thread([context = loop.context()] { g_main_context_wakeup(context); }).join();
  ASSERT_TRUE(loop.iterateUntil([&] { return marked; }, 5s));
  loop.drain();
  quiet.reset();
  runAsTimer(loop, executor, [&] { quiet = activity.quietSinceMark(); });
  EXPECT_EQ(quiet, false) << "woken in the marking iteration";
}

TEST(GLibMainLoopActivity, WatchesOneLoopAtATimeAndGivesThePollFunctionBack) {
  GLibTestLoop loop;
  GLibExecutor executor(loop.context());
  const GPollFunc found = g_main_context_get_poll_func(loop.context());
  {
    GLibMainLoopActivity activity(executor);
    EXPECT_NE(g_main_context_get_poll_func(loop.context()), found);
    EXPECT_THROW(GLibMainLoopActivity second(executor), std::logic_error);
  }
  EXPECT_EQ(g_main_context_get_poll_func(loop.context()), found);
  // Watching may start again once the last watch is gone.
  GLibMainLoopActivity again(executor);
  bool ran = false;
  executor.post([&] { ran = true; });
  EXPECT_TRUE(loop.iterateUntil([&] { return ran; }, 5s));
}

}  // namespace glib_main_loop_activity_test
}  // namespace norvale
