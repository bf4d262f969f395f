#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/composition/AppDesktopHarnessForTesting.h"

// Quitting as a person does it while work is unfinished, by real input in
// the running program: Ctrl+Q, the menu's 終了 and the window's close button
// (which quits on a desktop without a status item) each ask, and each
// answer does what it says; a termination signal asks the same question and
// ends within its deadline with the answer that keeps the work.

namespace norvale {
namespace {

using namespace desktop;

class QuitDesktopTest : public AppDesktopTest {};

// How a recording keeps its audio: sent only, or kept on the device too.
enum class Keeping { sendOnly, retain };

// A fixture program recording from the open note's panel, against a double
// whose capture sessions the test reads.
class RecordingQuitRun {
 public:
  explicit RecordingQuitRun(const std::string& name, Keeping keeping = Keeping::sendOnly)
      : stores_(servicedouble::installAllRoutes(double_.service())) {
    seedFixtureAccount(stores_);
    if (keeping == Keeping::retain) retaining_.emplace(double_.baseURL());
    app_ = std::make_unique<App>(fixtureLaunch(double_.baseURL()), name);
  }
  ~RecordingQuitRun() {
    app_.reset();
    reachable();
  }

  App& app() { return *app_; }
  servicedouble::ServiceDoubleThread& service() { return double_; }

  // Opens the seeded note and its panel and starts recording there.
  ::testing::AssertionResult startRecording() {
    if (!tone_.ready()) return ::testing::AssertionFailure() << "no test tone source";
    if (retaining_ && !retaining_->seeded())
      return ::testing::AssertionFailure() << "the retaining preference was not stored";
    if (!app_->waitRevealed() || !app_->openNote(servicedouble::FixtureMeetings::kRegular))
      return ::testing::AssertionFailure() << "the note did not open";
    if (!app_->ask("Click", ".note-footer [data-action=AUDIO]") ||
        !app_->waitFor(presentedCaptureIs("IDLE"), kStartTimeout))
      return ::testing::AssertionFailure() << "the panel did not open";
    if (retaining_ && !app_->waitFor([&](const json&) {
          return app_->panelText("[data-key=policy] option:checked") == "音声を保存する";
        }))
      return ::testing::AssertionFailure() << "the panel does not retain";
    if (!app_->panelClick("[data-action=START]:enabled") ||
        !app_->waitFor(captureIs({"RECORDING"}), kStartTimeout))
      return ::testing::AssertionFailure() << "the recording did not start\n"
                                           << requestLog(double_.service());
    if (!app_->waitFor(
            [&](const json&) { return firstCaptureSession(double_.service()).size() == 36; }))
      return ::testing::AssertionFailure() << "no capture session at the service";
    return ::testing::AssertionSuccess();
  }

  // The capture session's state at the service: "ACTIVE" while it records,
  // "ENDED" once it was ended.
  std::string sessionState() {
    const std::string sid = firstCaptureSession(double_.service());
    const json session = stores_.captures->session(sid).value_or(json::object());
    return session.value("state", "");
  }

  // The capture session at the service.
  std::string sessionID() { return firstCaptureSession(double_.service()); }

  // The double stops answering, as a service out of reach does with the
  // connections already open: its serving thread is held, so requests are
  // accepted by the kernel and never answered. Until reachable().
  void unreachable() {
    std::unique_lock lock(hold_.mutex);
    hold_.released = false;
    hold_.thread = std::thread([this] {
      double_.invoke([this] {
        std::unique_lock held(hold_.mutex);
        hold_.holding = true;
        hold_.changed.notify_all();
        hold_.changed.wait(held, [this] { return hold_.released; });
        hold_.holding = false;
      });
    });
    hold_.changed.wait(lock, [this] { return hold_.holding; });
  }
  void reachable() {
    {
      std::lock_guard lock(hold_.mutex);
      hold_.released = true;
    }
    hold_.changed.notify_all();
    if (hold_.thread.joinable()) hold_.thread.join();
  }

  // The spool of capture session `sid` holds recorded audio, and its key is
  // still in the keyring: what a later recovery sends.
  ::testing::AssertionResult audioKept(const std::string& sid) {
    const fs::path spool = RetainingUser::spoolRoot() / sid;
    std::size_t files = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(spool, error), end; !error && it != end;
         it.increment(error))
      if (it->is_regular_file() && it->file_size() > 0) ++files;
    if (files == 0) return ::testing::AssertionFailure() << "nothing kept in " << spool;
    if (!spoolKeyStored(sid)) return ::testing::AssertionFailure() << "the spool's key went";
    return ::testing::AssertionSuccess() << files << " files in " << spool;
  }

  // Waits until the quit's question is up, and looks at it.
  ::testing::AssertionResult questionShown(const std::string& png) {
    if (!app_->waitFor([](const json& r) { return r["alertsUp"] == 1; }))
      return ::testing::AssertionFailure() << "no question";
    if (!app_->waitFor([&](const json&) {
          return app_->ask("ShowsText", "録音中です") &&
                 app_->ask("ShowsText", "終了する前に録音を停止します。");
        }))
      return ::testing::AssertionFailure() << "the question does not say why";
    const fs::path shot = outputDir() / png;
    if (app_->ask("WriteSnapshot", shot.string())) std::cout << "question: " << shot << std::endl;
    return ::testing::AssertionSuccess();
  }

 private:
  TestTone tone_;
  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores_;
  std::optional<RetainingUser> retaining_;
  std::unique_ptr<App> app_;
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = true;
    std::thread thread;
  } hold_;
};

constexpr char kRetainedStays[] =
    "終了しても、端末に保存した音声は残ります。あとで録音画面から復旧できます。";

std::int64_t millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Each way a person asks to quit, during a recording: the question appears
// and says why, 「キャンセル」 (by click, or Escape) leaves the recording
// running, 「録音を停止して終了」 ends the recording at the service and then
// the program.
TEST_F(QuitDesktopTest, QuittingDuringARecordingAsksAndEachAnswerDoesWhatItSays) {
  RecordingQuitRun run("quit-recording");
  App& app = run.app();
  ASSERT_TRUE(run.startRecording());

  struct Ask {
    const char* name;
    const char* png;
    // Stays by Escape, which answers as 「キャンセル」 does, rather than by it.
    bool escape;
    std::function<bool()> quit;
  };
  const std::vector<Ask> asks = {
      {"Ctrl+Q", "quit-question-ctrlq.png", true,
       [&] { return app.ask("PressKeys", "<Primary>q"); }},
      {"the menu's 終了", "quit-question-menu.png", false,
       [&] {
         return app.ask("ClickWidget", "メニュー") &&
                app.waitFor([&](const json&) { return app.ask("ClickWidget", "終了"); })
                    .has_value();
       }},
      {"the window's close button", "quit-question-close.png", false,
       [&] { return app.ask("ClickWindowButton", "close"); }},
  };
  for (const Ask& ask : asks) {
    SCOPED_TRACE(ask.name);
    ASSERT_TRUE(ask.quit());
    ASSERT_TRUE(run.questionShown(ask.png));
    ASSERT_TRUE(
        app.ask(ask.escape ? "PressKeys" : "ClickButton", ask.escape ? "Escape" : "キャンセル"));
    ASSERT_TRUE(app.waitFor([](const json& r) { return r["alertsUp"] == 0; }));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(app.child().waitExit(0ms)) << "the program went";
    const auto still = app.report();
    ASSERT_TRUE(still);
    // The panel may have gone meanwhile (a press outside it closes it): the
    // recording goes on all the same.
    const json recording = still->value("projected", json()).value("recording", json());
    EXPECT_TRUE(recording.is_object() && recording["captureState"] == "RECORDING")
        << whereItWas(*still);
    EXPECT_EQ(run.sessionState(), "ACTIVE");
  }

  ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
  ASSERT_TRUE(run.questionShown("quit-question-stop.png"));
  ASSERT_TRUE(app.ask("ClickButton", "録音を停止して終了"));
  const auto status = app.child().waitExit(kStepTimeout);
  ASSERT_TRUE(status) << "the program did not quit\n" << outputTail(app.output());
  EXPECT_EQ(*status, 0) << outputTail(app.output());
  EXPECT_EQ(run.sessionState(), "ENDED") << "the recording was not ended before the quit";
}

// A termination signal during a recording asks the same question; with
// nobody there to answer, the program ends within the signal's deadline
// (10 s) and takes the answer that keeps the recording: it is ended at the
// service, not cut off.
TEST_F(QuitDesktopTest, ASignalDuringARecordingEndsWithinTheDeadlineKeepingTheRecording) {
  RecordingQuitRun run("quit-recording-signal");
  App& app = run.app();
  ASSERT_TRUE(run.startRecording());

  const auto signalled = std::chrono::steady_clock::now();
  app.child().signal(SIGTERM);
  ASSERT_TRUE(run.questionShown("quit-question-signal.png"));
  const auto status = app.child().waitExit(kStepTimeout);
  const auto took = std::chrono::steady_clock::now() - signalled;
  ASSERT_TRUE(status) << "the signal did not end the program\n" << outputTail(app.output());
  EXPECT_EQ(*status, 0) << outputTail(app.output());
  std::cout << "ended " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after the signal" << std::endl;
  // The deadline, and what leaving the loop and the process takes.
  EXPECT_LT(took, 12s);
  EXPECT_EQ(run.sessionState(), "ENDED") << "the recording was cut off";
}

// 「録音を停止して終了」 while the service does not answer: the quit says
// that it waits for the stop; when the stop fails, the quit asks again with
// the failure's own sentence and what stays on the device, and 終了 ends the
// program with the recorded audio kept for a later recovery.
TEST_F(QuitDesktopTest, AStopThatCannotReachTheServiceSaysSoThenAsksAgain) {
  RecordingQuitRun run("quit-stop-unreachable", Keeping::retain);
  App& app = run.app();
  ASSERT_TRUE(run.startRecording());
  const std::string sid = run.sessionID();
  run.unreachable();

  ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
  ASSERT_TRUE(run.questionShown("quit-unreachable-question.png"));
  ASSERT_TRUE(app.ask("ClickButton", "録音を停止して終了"));
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.ask("ShowsText", "録音を停止しています") &&
           app.ask("ShowsText", "サービスの応答を待っています。停止が終わると終了します。");
  })) << "nothing says that the quit waits";
  const fs::path waiting = outputDir() / "quit-unreachable-waiting.png";
  if (app.ask("WriteSnapshot", waiting.string())) std::cout << "waiting: " << waiting << std::endl;

  // The stop's requests give up after their own deadline (60 s).
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("ShowsText", "録音を停止できませんでした"); },
                  kStartTimeout))
      << "the failed stop was not asked about\n"
      << outputTail(app.output());
  const std::int64_t failedAfter = millisecondsSince(stopped);
  std::cout << "the stop failed " << failedAfter << " ms after it was asked for" << std::endl;
  const json status = app.panelText(".recording-panel-status");
  ASSERT_TRUE(status.is_string()) << status.dump();
  EXPECT_NE(status.get<std::string>().find("（確認コード: "), std::string::npos) << status.dump();
  EXPECT_TRUE(app.ask("ShowsText", status.get<std::string>() + "\n" + kRetainedStays))
      << "the question does not give the failure's own sentence and what stays: " << status.dump();
  EXPECT_TRUE(app.ask("ShowsText", "キャンセル"));
  const fs::path failed = outputDir() / "quit-unreachable-failed.png";
  if (app.ask("WriteSnapshot", failed.string())) std::cout << "failed: " << failed << std::endl;

  ASSERT_TRUE(app.ask("ClickButton", "終了"));
  const auto statusCode = app.child().waitExit(kStepTimeout);
  ASSERT_TRUE(statusCode) << "the program did not quit\n" << outputTail(app.output());
  EXPECT_EQ(*statusCode, 0) << outputTail(app.output());
  EXPECT_TRUE(run.audioKept(sid));
}

// A termination signal while the service does not answer: nothing keeps the
// program past the signal's grace (10 s). Asked after the signal, the
// question offers only the way that ends; asked before it, a person's
// キャンセル does not end the grace. The recorded audio stays on the device.
TEST_F(QuitDesktopTest, ASignalWithTheServiceUnreachableEndsWithinItsGrace) {
  struct Case {
    const char* name;
    // A person asked to quit before the signal, and stays after it.
    bool personStays;
  };
  for (const Case& c : {Case{"nobody answers", false}, Case{"a person stays", true}}) {
    SCOPED_TRACE(c.name);
    RecordingQuitRun run(
        std::string("quit-signal-unreachable-") + (c.personStays ? "stay" : "none"),
        Keeping::retain);
    App& app = run.app();
    ASSERT_TRUE(run.startRecording());
    const std::string sid = run.sessionID();
    run.unreachable();
    if (c.personStays) {
      ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
      ASSERT_TRUE(run.questionShown("quit-signal-before.png"));
    }
    const auto signalled = std::chrono::steady_clock::now();
    app.child().signal(SIGTERM);
    if (c.personStays) {
      // The answer comes after the program took the signal.
      ASSERT_TRUE(app.waitFor([](const json& r) { return r["quitEnding"] == true; }));
      ASSERT_TRUE(app.ask("ClickButton", "キャンセル"));
    } else {
      ASSERT_TRUE(run.questionShown("quit-signal-unreachable.png"));
      EXPECT_TRUE(app.ask("ShowsText", "録音を停止して終了"));
      EXPECT_FALSE(app.ask("ShowsText", "キャンセル")) << "staying is offered after the signal";
    }
    const auto status = app.child().waitExit(kStepTimeout);
    const std::int64_t took = millisecondsSince(signalled);
    ASSERT_TRUE(status) << "the program outlived the signal\n" << outputTail(app.output());
    EXPECT_EQ(*status, 0) << outputTail(app.output());
    std::cout << c.name << ": ended " << took << " ms after the signal" << std::endl;
    // The grace, and what leaving the loop and the process takes.
    EXPECT_LT(took, 12'000);
    EXPECT_TRUE(run.audioKept(sid));
  }
}

// Keys typed as fast as the test input goes and Ctrl+Q pressed at once: the
// quit's key is handled before the page has seen the keys before it, so the
// quit first has each page that took keys hand over what it holds. What
// was typed into the note and into its title is at the service when the
// program has ended, by Ctrl+Q and by a termination signal.
TEST_F(QuitDesktopTest, WhatIsTypedRightBeforeAQuitIsSaved) {
  struct Case {
    const char* name;
    bool signal;  // ends by SIGTERM rather than Ctrl+Q
  };
  for (const Case& way : {Case{"Ctrl+Q", false}, Case{"a termination signal", true}}) {
    for (const bool title : {false, true}) {
      SCOPED_TRACE(std::string(way.name) +
                   (title ? " after typing into the title" : " after typing into the note"));
      servicedouble::ServiceDoubleThread double_;
      const servicedouble::ServiceStores stores =
          servicedouble::installAllRoutes(double_.service());
      seedFixtureAccount(stores);
      App app(fixtureLaunch(double_.baseURL()), std::string("quit-typing-") +
                                                    (way.signal ? "signal-" : "key-") +
                                                    (title ? "title" : "note"));
      ASSERT_TRUE(app.waitRevealed());
      const std::string meeting = servicedouble::FixtureMeetings::kRegular;
      ASSERT_TRUE(app.openNote(meeting));
      ASSERT_TRUE(app.waitFor([&](const json& r) {
        return r["noteMeetingID"] == meeting && r["noteEditorStage"] == "APPLIED";
      }));
      const std::string typed = " b8 b9 b10";
      if (title) {
        ASSERT_TRUE(app.ask("Click", ".note-title-field"));
        ASSERT_TRUE(app.shellShows(".note-title-field:focus"));
        ASSERT_TRUE(app.ask("PressKeysNow", "End"));
        for (char c : typed)
          ASSERT_TRUE(app.ask("PressKeysNow", c == ' ' ? "space" : std::string(1, c)));
      } else {
        ASSERT_TRUE(app.ask("EditorType", typed));
      }
      const auto quitAt = std::chrono::steady_clock::now();
      if (way.signal)
        app.child().signal(SIGTERM);
      else
        ASSERT_TRUE(app.ask("PressKeysNow", "<Primary>q"));
      // Ctrl+Q either ends the program once the typing is stored, or first
      // asks about the draft still on its way; staying then lets the save
      // finish, and the next Ctrl+Q ends the program.
      std::optional<int> status;
      for (auto until = quitAt + kStepTimeout;
           !way.signal && !status && std::chrono::steady_clock::now() < until;) {
        status = app.child().waitExit(200ms);
        if (status || !app.ask("ShowsText", "未保存の原稿があります")) continue;
        std::cout << "asked about the unsaved draft" << std::endl;
        ASSERT_TRUE(app.ask("ClickButton", "原稿に戻る"));
        ASSERT_TRUE(app.waitFor([&](const json& r) {
          return r["alertsUp"] == 0 && r["projected"]["status"] == "保存済み";
        }));
        ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
      }
      if (!status) status = app.child().waitExit(kStepTimeout);
      ASSERT_TRUE(status) << "the program did not end\n" << outputTail(app.output());
      EXPECT_EQ(*status, 0) << outputTail(app.output());
      if (way.signal) EXPECT_LT(std::chrono::steady_clock::now() - quitAt, 10s);
      if (title) {
        const auto record = stores.meetings->meeting(meeting, kUser);
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->value("title", "").ends_with(typed)) << record->dump();
      } else {
        const std::vector<json> patches = notePatches(double_.service(), meeting);
        ASSERT_FALSE(patches.empty()) << "the typing was never saved";
        const json operations = patches.back().value("block_operations", json::array());
        ASSERT_TRUE(operations.is_array() && !operations.empty()) << patches.back().dump();
        EXPECT_TRUE(blockText(operations.back()).ends_with(typed)) << patches.back().dump();
      }
    }
  }
}

}  // namespace
}  // namespace norvale
