/*
 * Sends shell commands through the application delegate and checks what each one publishes, logs
 * and changes. Most tests launch the fixture session, load the page and then dispatch commands
 * stamped with a context epoch, reading the outcome from the harness observer. Publication counts
 * are compared as differences, because launching and loading may publish too. Two tests use the
 * production environment instead, for the development panel's guard and for retrying start-up.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "NorvaleJP/app/AppHarnessForTesting.h"
#include "core/lifecycle/ShellActionTable.h"
#include "core/log/LogCapture.h"
#include "core/shell/ShellCommand.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using json = nlohmann::json;

class ShellCommandRouterTest : public ::testing::Test {
 protected:
  AppDelegate& launchFixture() {
    harness_.useFixtureEnvironment();
    AppDelegate& app = harness_.launch();
    harness_.loadPage();
    return app;
  }

  // Uses the page's current epoch unless the test passes one, which is how a stale command is
  // made. The result is the observer's last record, and dropped or deferred commands are recorded
  // there as well.
  DispatchResult dispatch(const std::string& action, std::optional<std::int64_t> epoch = {}) {
    harness_.delegate->dispatchShell(
        ShellCommand::forTesting(epoch.value_or(harness_.epoch()), action, json::object()), false);
    return harness_.observer.dispatches.back().second;
  }

  AppHarness harness_;
};

TEST_F(ShellCommandRouterTest, NotBuiltRowsLogOnceChangeNothingAndPublishOnce) {
  AppDelegate& app = launchFixture();
  log::LogCaptureForTesting log;
  std::size_t rows = 0;
  for (const ShellActionRow& row : ShellActionTable::rows()) {
    if (row.kind != RowKind::notBuilt) continue;
    ++rows;
    SCOPED_TRACE(std::string(row.action));
    const std::string line = "shell action " + std::string(row.action) + " needs " +
                             std::string(featureName(row.owner)) + " (not built yet)";
    // Taken before both rounds, so the comparison afterwards shows that neither of them altered
    // the projected state or its revision.
    const json before = harness_.projected();
    const std::int64_t revision = harness_.revision();
    // Each row is sent twice: both sends must publish, but the log line may appear only once.
    for (int time = 0; time < 2; ++time) {
      const std::size_t publications = harness_.publications();
      const DispatchResult result = dispatch(std::string(row.action));
      EXPECT_EQ(result.outcome, DispatchOutcome::published);
      EXPECT_EQ(result.kind, RowKind::notBuilt);
      EXPECT_EQ(harness_.publications() - publications, 1u);
    }
    EXPECT_EQ(log.matching(line).size(), 1u);
    EXPECT_EQ(harness_.projected(), before);
    EXPECT_EQ(harness_.revision(), revision);
    EXPECT_EQ(app.shellScreen(), "LIST");
  }
  // Guards against an empty or badly filtered table, with which the loop would pass without
  // testing anything.
  EXPECT_GT(rows, 150u);
  // One line per row although each was dispatched twice, so the observer is told once as well.
  EXPECT_EQ(harness_.observer.notBuiltLines.size(), rows);
  // Names only: no payload ever reaches the log.
  for (const auto& line : log.lines()) EXPECT_EQ(line.message.find('{'), std::string::npos);
}

TEST_F(ShellCommandRouterTest, PublishOnlyRowsPublishOnceWithoutALine) {
  launchFixture();
  log::LogCaptureForTesting log;
  for (const char* action : {"SET_CAPTURE_SOURCE", "SET_CAPTURE_PREFERENCES",
                             "OPEN_SUMMARY_DETAILS", "CLOSE_SUMMARY_MENU", "NOTE_TRASH_RETRY"}) {
    SCOPED_TRACE(action);
    const std::size_t publications = harness_.publications();
    EXPECT_EQ(dispatch(action).kind, RowKind::publishOnly);
    EXPECT_EQ(harness_.publications() - publications, 1u);
  }
  // These rows have no owner to wait for, so they must stay silent.
  EXPECT_TRUE(log.matching("not built").empty());
}

TEST_F(ShellCommandRouterTest, FrameStepsAroundTheRows) {
  AppDelegate& app = launchFixture();
  std::size_t publications = harness_.publications();
  // One epoch behind: the command is not run, but the state is published again so that the page
  // can catch up.
  const DispatchResult stale = dispatch("REFRESH", harness_.epoch() - 1);
  EXPECT_EQ(stale.outcome, DispatchOutcome::republishedStale);
  EXPECT_EQ(harness_.publications() - publications, 1u);

  // With the guide up the command is dropped without any publication, unlike the stale one.
  app.account().meetingGuideShown = true;
  publications = harness_.publications();
  EXPECT_EQ(dispatch("HOME").outcome, DispatchOutcome::dropped);
  EXPECT_EQ(harness_.publications(), publications);
  app.account().meetingGuideShown = false;

  // A sheet on the main window makes every command wait.
  app.showDevelopment();
  publications = harness_.publications();
  EXPECT_EQ(dispatch("REFRESH").outcome, DispatchOutcome::dropped);
  EXPECT_EQ(harness_.publications(), publications);
  app.dismissAuxiliary();
  app.publishShell(false);  // the page learns the epoch after the sheet

  // The folder chat departure takes the command and hands it back later.
  harness_.flows->departureTakes = true;
  EXPECT_EQ(dispatch("VIEW").outcome, DispatchOutcome::deferred);
  ASSERT_TRUE(harness_.flows->departureResume);
  // Switched off before resuming, or the departure would take the command a second time.
  harness_.flows->departureTakes = false;
  const std::size_t dispatched = harness_.observer.dispatches.size();
  harness_.flows->departureResume();
  // Exactly one more dispatch, with the original action, shows that the command was neither lost
  // nor doubled.
  ASSERT_EQ(harness_.observer.dispatches.size(), dispatched + 1);
  EXPECT_EQ(harness_.observer.dispatches.back().first, "VIEW");
}

TEST_F(ShellCommandRouterTest, DevelopmentOpensThePanelAndTheContextMovesOn) {
  AppDelegate& app = launchFixture();
  // Opening the panel moves both epoch and revision on by one, and closing it does so again. Both
  // are therefore compared with these first values: plus 1 while it is open, plus 2 at the end.
  const std::int64_t epoch = harness_.epoch();
  const std::int64_t revision = harness_.revision();
  harness_.post("DEVELOPMENT");
  ASSERT_NE(harness_.panels.shownPanel(), nullptr);
  EXPECT_EQ(harness_.panels.shownPanel()->request.heading, "開発用接続情報");
  EXPECT_EQ(harness_.panels.shownPanel()->request.preferredWidth, 440);
  EXPECT_EQ(app.probeForTesting().auxiliaryHeading, "開発用接続情報");
  EXPECT_EQ(app.note().meetingInput->placeholder(), "会議ID（UUID）");
  EXPECT_EQ(app.note().titleInput->placeholder(), "新規ノートの名前（任意）");
  EXPECT_EQ(harness_.revision(), revision + 1);
  EXPECT_EQ(harness_.projected()["contextEpoch"], epoch + 1);
  harness_.acceptPushes();

  // Its buttons need the note documents; the panel stays.
  log::LogCaptureForTesting log;
  // Clicked twice to show that the missing feature is logged once, as for the table rows.
  EXPECT_TRUE(harness_.panels.click("ノートを開く"));
  EXPECT_TRUE(harness_.panels.click("ノートを開く"));
  EXPECT_EQ(log.matching("development action open needs note documents (not built yet)").size(),
            1u);
  EXPECT_NE(harness_.panels.shownPanel(), nullptr);

  EXPECT_TRUE(harness_.panels.click("閉じる"));
  EXPECT_EQ(harness_.panels.shownPanel(), nullptr);
  EXPECT_FALSE(app.windows().auxiliaryPanel);
  // Publishes explicitly, so that the projected state read below reflects the closed panel.
  app.publishShell(false);
  EXPECT_EQ(harness_.revision(), revision + 2);
  EXPECT_EQ(harness_.projected()["contextEpoch"], epoch + 2);
}

TEST_F(ShellCommandRouterTest, DevelopmentDoesNothingOutsideTheFixtureSession) {
  harness_.useProductionEnvironment();
  AppDelegate& app = harness_.launch();
  // Called directly and not as a command, so the refusal tested is that of showDevelopment itself.
  app.showDevelopment();
  EXPECT_EQ(harness_.panels.shownPanel(), nullptr);
}

TEST_F(ShellCommandRouterTest, RetryStartupRetriesAWaitingStartup) {
  harness_.useProductionEnvironment();
  // Only the first request fails. Start-up then waits for the server, and no login may be offered
  // during that time.
  harness_.http.enqueueError(
      std::make_exception_ptr(TransportError(TransportErrorKind::cannotConnectToHost)));
  AppDelegate& app = harness_.launch();
  harness_.loadPage();
  EXPECT_EQ(harness_.projected()["startup"]["phase"], "WAITING_FOR_SERVER");
  EXPECT_EQ(harness_.flows->count("showLogin"), 0u);

  // Installed only after the failure was seen, so the retry is what finds the service ready. The
  // login is then shown exactly once.
  harness_.http.setHandler([](const HTTPRequest&) {
    FakeHTTPTransport::Reply reply;
    reply.body = R"({"protocol":"quorel-native-v1","ready":true})";
    return reply;
  });
  harness_.post("RETRY_STARTUP");
  EXPECT_EQ(app.launch().startup->phase(), NativeStartupCoordinator::Phase::ready);
  EXPECT_EQ(harness_.projected()["startup"]["phase"], "READY");
  EXPECT_EQ(harness_.flows->count("showLogin"), 1u);
}

}  // namespace
}  // namespace norvale
