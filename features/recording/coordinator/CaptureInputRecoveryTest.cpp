/*
 * Drives CaptureInputRecovery against a scripted recording and compares the ordered list of calls
 * it makes with an expected line of text. A Trial holds an executor that is run by hand, a task
 * scope, the recording and the recovery. begin() does its part at once and leaves the rest to a
 * task that moves inside run(), where sleeping just advances a fake clock. Hooks on the recording
 * fire inside the halt, an acquisition or a sleep, which is where the tests place an END or a
 * change that overtakes the recovery.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/recording/coordinator/CaptureInputRecovery.h"
#include "features/recording/coordinator/CaptureInputRecoveryHost.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;

// BrokenInputRecording is current for this number alone, so a begin() with another epoch would
// count as stale.
constexpr std::int64_t kEpoch = 3;
// Nanoseconds in a millisecond. The clock and the deadlines hold nanoseconds while the steps print
// milliseconds: a sleep of 20'000'000 is noted as "sleep 20".
constexpr std::uint64_t kMS = 1'000'000;

std::exception_ptr captureFailure(Kind kind) {
  return std::make_exception_ptr(AudioCaptureFailure(kind));
}

// Names a failure by the raw text of its kind, as in "failed ramLimit". An exception that is no
// AudioCaptureFailure reads "other", so it can't pass for an expected kind.
std::string describe(const std::exception_ptr& failure) {
  const std::optional<Kind> kind = AudioCaptureFailure::kindOf(failure);
  return kind ? std::string(AudioCaptureFailure::rawValue(*kind)) : "other";
}

// Puts one space between steps and none at the ends, so a whole run compares as one string and a
// missing, extra or misplaced call shows up.
std::string join(const std::vector<std::string>& steps) {
  std::string text;
  for (const std::string& step : steps) text += (text.empty() ? "" : " ") + step;
  return text;
}

// A recording whose capture input broke: its lease clock moves only when
// the recovery sleeps, its stream drains by a given time, its acquisitions
// answer from a script, and it keeps in order what the recovery did to it.
class BrokenInputRecording final : public CaptureInputRecoveryHost {
 public:
  bool epochCurrent = true;
  // begin() is handed the value held at that moment; changing it later makes the recording's run
  // differ from the one the recovery started with.
  std::optional<crypto::UUID> run = crypto::UUID::random();
  bool leaseGone = false;
  std::uint64_t nowNS = 0;
  // 60 s lies beyond the 30 s that the budget cases reach, so the deadline matters only where a
  // test lowers it.
  std::uint64_t deadlineNS = 60'000 * kMS;
  // Frames wait for the stream until the clock reaches this.
  std::uint64_t streamDrainedAtNS = 0;
  // Answers of the acquisitions in turn (null: the sources are back); the
  // last one repeats.
  std::deque<std::exception_ptr> acquisitions{nullptr};
  // The hooks run synchronously inside their call, after its step is noted, so what they change is
  // already in place when the recovery goes on.
  std::function<void()> duringHalt;
  std::function<void()> duringAcquisition;
  std::function<void()> duringSleep;

  std::vector<std::string> steps;
  std::vector<std::exception_ptr> failures;
  // Kept from beginInterruptionWindow() so that a test can report a sleep or session switch
  // itself; empty until a recovery has begun.
  std::function<void(AudioCaptureFailure)> interrupted;
  int endingNotices = 0;

  bool current(std::int64_t e) const override { return epochCurrent && e == kEpoch; }
  void invalidate() override { steps.push_back("invalidate"); }
  std::optional<crypto::UUID> captureRun() const override { return run; }
  // Goes by the flag and not by the clock, so a lost lease and a passed deadline can be tested
  // apart.
  void checkLease() const override {
    if (leaseGone) throw AudioCaptureFailure(Kind::leaseExpired);
  }
  std::uint64_t leaseNowNS() const override { return nowNS; }
  std::uint64_t leaseDeadlineNS() const override { return deadlineNS; }
  std::function<void()> beginInterruptionWindow(
      std::function<void(AudioCaptureFailure)> callback) override {
    interrupted = std::move(callback);
    // Closing leaves `interrupted` set and just adds a step, which lets the list show when the
    // window closes relative to the other calls.
    return [this] { steps.push_back("window closed"); };
  }
  void enterRecovery() override { steps.push_back("enter"); }
  Task<void> haltAcquisition() override {
    steps.push_back("halt");
    if (duringHalt) duringHalt();
    co_return;
  }
  Task<void> retainBufferedAudio(std::function<void()> check) override {
    steps.push_back("retain");
    check();
    co_return;
  }
  // False from the start while streamDrainedAtNS is 0, so the stream causes no wait unless a test
  // asks for one.
  bool framesWaitingForStream() const override { return nowNS < streamDrainedAtNS; }
  void dropCapture() override { steps.push_back("drop"); }
  Task<void> acquire(std::int64_t) override {
    steps.push_back("acquire");
    if (duringAcquisition) duringAcquisition();
    // The last answer is never popped, so {deviceUnavailable} refuses again and again. The deque
    // must not be empty, as front() would then be undefined; a test that clears it has to push at
    // least one answer.
    std::exception_ptr answer = acquisitions.front();
    if (acquisitions.size() > 1) acquisitions.pop_front();
    if (answer) std::rethrow_exception(answer);
    co_return;
  }
  void discardAttempt() override { steps.push_back("discard"); }
  void restartCapture(std::int64_t) override { steps.push_back("restart"); }
  void resumed(std::int64_t) override { steps.push_back("resumed"); }
  void end(std::int64_t, bool stopWithoutSummary) override {
    steps.push_back(stopWithoutSummary ? "end without summary" : "end");
  }
  void showEnding() override { ++endingNotices; }
  void fail(std::exception_ptr failure, std::int64_t, std::optional<crypto::UUID>) override {
    steps.push_back("failed " + describe(failure));
    failures.push_back(std::move(failure));
  }
  Task<void> sleepNS(std::uint64_t ns) override {
    steps.push_back("sleep " + std::to_string(ns / kMS));
    // The clock moves before the hook runs, so an END sent from duringSleep arrives at the end of
    // the wait.
    nowNS += ns;
    if (duringSleep) duringSleep();
    co_return;
  }
};

// One recording and its recovery, for a case of a table.
struct Trial {
  // `scope` is declared after `recovery`, so it doesn't exist yet while the members before it are
  // set up. The constructor body runs once all of them are there.
  Trial() { recovery.emplace(recording, scope); }
  // Members are destroyed in reverse order, which would take the scope away before the recovery
  // that refers to it. The tasks are cancelled first because they run on the recovery.
  ~Trial() {
    scope.cancelAll();
    recovery.reset();
  }

  void begin(Kind reason = Kind::deviceChanged) {
    recovery->begin(kEpoch, recording.run, AudioCaptureFailure(reason));
  }
  void run() { executor.runUntilIdle(); }

  ManualExecutor executor;
  BrokenInputRecording recording;
  std::optional<CaptureInputRecovery> recovery;
  TaskScope scope{executor};
};

TEST(CaptureInputRecoveryTest, StartsOnlyForACurrentRecordingWithinItsBudget) {
  struct Case {
    const char* name;
    bool epochCurrent;
    int earlierRecoveries;
    // Lease time between the earlier recoveries and this one.
    std::uint64_t gapNS;
    bool resetBudget;
    std::string steps;
  };
  const std::string started = "enter halt retain drop acquire restart resumed window closed";
  // The earlier recoveries never sleep, so they all lie at 0 ms. After two of them, one at 29,999
  // ms is the third and starts; after three it is the fourth and is refused. At 30,000 ms the
  // earlier ones no longer count.
  for (const Case& c : {
           Case{"first", true, 0, 0, false, started},
           Case{"stale epoch", false, 0, 0, false, "invalidate"},
           Case{"third within 30 s", true, 2, 29'999 * kMS, false, started},
           Case{"fourth within 30 s", true, 3, 29'999 * kMS, false, "failed ramLimit"},
           Case{"fourth 30 s later", true, 3, 30'000 * kMS, false, started},
           Case{"fourth in a new recording", true, 3, 0, true, started},
       }) {
    SCOPED_TRACE(c.name);
    Trial trial;
    for (int i = 0; i < c.earlierRecoveries; ++i) {
      trial.begin();
      // Each earlier recovery runs to its end, so its record is gone and what remains of it is its
      // place in the budget.
      trial.run();
    }
    trial.recording.steps.clear();
    trial.recording.nowNS += c.gapNS;
    trial.recording.epochCurrent = c.epochCurrent;
    if (c.resetBudget) trial.recovery->resetBudget();
    // The reason of a refused recovery is what ends the recording.
    trial.begin(Kind::ramLimit);
    // Read before the task runs: a recovery that starts holds its record as soon as begin()
    // returns and drops it when done, while a refused one has none at either point.
    const bool opened = trial.recovery->pending();
    trial.run();
    EXPECT_EQ(join(trial.recording.steps), c.steps);
    EXPECT_EQ(opened, c.steps == started);
    EXPECT_FALSE(trial.recovery->pending());
  }
}

TEST(CaptureInputRecoveryTest, FlushesTheStreamThenAcquiresTheSourcesAgain) {
  struct Case {
    const char* name;
    std::uint64_t streamDrainedAtNS;
    std::vector<std::optional<Kind>> acquisitions;  // nullopt: the sources are back
    std::uint64_t deadlineNS;
    std::string steps;
  };
  const std::uint64_t far = 60'000 * kMS;
  // The stream is polled every 20 ms: if it drains at 50, frames still wait at 0, 20 and 40 but
  // not at 60, hence three sleeps. Absent devices are asked for every 100 ms, but a wait is cut to
  // the lease time left: with a deadline of 150 ms the second wait is 50, and the refusal at 150
  // is final, with no discard after it. permissionDenied is not retried at all.
  for (const Case& c : {
           Case{"sources back at once",
                0,
                {std::nullopt},
                far,
                "enter halt retain drop acquire restart resumed window closed"},
           Case{"stream drains in 50 ms",
                50 * kMS,
                {std::nullopt},
                far,
                "enter halt retain sleep 20 sleep 20 sleep 20 drop acquire restart resumed "
                "window closed"},
           Case{"devices away twice",
                0,
                {Kind::deviceUnavailable, Kind::systemCaptureFailed, std::nullopt},
                far,
                "enter halt retain drop acquire discard sleep 100 acquire discard sleep 100 "
                "acquire restart resumed window closed"},
           Case{"devices changed, then no data",
                0,
                {Kind::deviceChanged, Kind::micNoData, std::nullopt},
                far,
                "enter halt retain drop acquire discard sleep 100 acquire discard sleep 100 "
                "acquire restart resumed window closed"},
           Case{"devices away past the lease",
                0,
                {Kind::deviceUnavailable},
                150 * kMS,
                "enter halt retain drop acquire discard sleep 100 acquire discard sleep 50 "
                "acquire failed deviceUnavailable window closed"},
           Case{"a lasting refusal",
                0,
                {Kind::permissionDenied},
                far,
                "enter halt retain drop acquire failed permissionDenied window closed"},
       }) {
    SCOPED_TRACE(c.name);
    Trial trial;
    BrokenInputRecording& recording = trial.recording;
    recording.streamDrainedAtNS = c.streamDrainedAtNS;
    recording.deadlineNS = c.deadlineNS;
    // Removes the default answer, a success, which would otherwise come before the scripted ones.
    recording.acquisitions.clear();
    for (const std::optional<Kind>& kind : c.acquisitions) {
      recording.acquisitions.push_back(kind ? captureFailure(*kind) : nullptr);
    }
    trial.begin();
    EXPECT_TRUE(trial.recovery->pending());
    trial.run();
    EXPECT_EQ(join(recording.steps), c.steps);
    // A failed recovery leaves its record to the recording's failure.
    EXPECT_EQ(trial.recovery->pending(), !recording.failures.empty());
  }
}

TEST(CaptureInputRecoveryTest, SendsFramesOnTheStreamForAtMostASecond) {
  Trial trial;
  // Ten times the limit, so the wait can't end because the stream drained.
  trial.recording.streamDrainedAtNS = 10'000 * kMS;
  trial.begin();
  trial.run();
  // Fifty sleeps of 20 ms reach 1,000 ms. A further one would bring the clock to 1,020, which the
  // upper bound excludes.
  EXPECT_GE(trial.recording.nowNS, 1'000 * kMS);
  EXPECT_LT(trial.recording.nowNS, 1'020 * kMS);
  EXPECT_EQ(trial.recording.steps.back(), "window closed");
  // Running out of time for the stream is no failure: the sources are still acquired and the
  // recording resumes.
  EXPECT_EQ(trial.recording.steps[trial.recording.steps.size() - 2], "resumed");
}

TEST(CaptureInputRecoveryTest, AnEndMeanwhileIsCarriedOutOnceTheSourcesAreBack) {
  struct Case {
    const char* name;
    // When the END arrives: "begin" before the task runs, "acquire" during
    // an acquisition, "sleep" while it waits.
    std::string when;
    std::vector<std::optional<Kind>> acquisitions;
    std::uint64_t streamDrainedAtNS;
    std::string steps;
  };
  // An END known before the acquisition skips both the wait for the stream and the acquisition, so
  // 500 ms of waiting frames cause no sleep. One that arrives during an acquisition lets it
  // finish: success leads to the END, while a refusal fails the recording without another try. One
  // that arrives while waiting for the devices skips the next acquisition. Where the END is
  // carried out, it takes the place of "resumed".
  for (const Case& c : {
           Case{"before the task runs",
                "begin",
                {std::nullopt},
                0,
                "enter halt retain drop restart end without summary window closed"},
           Case{"before the stream drained",
                "begin",
                {std::nullopt},
                500 * kMS,
                "enter halt retain drop restart end without summary window closed"},
           Case{"while the sources come back",
                "acquire",
                {std::nullopt},
                0,
                "enter halt retain drop acquire restart end without summary window closed"},
           Case{"while the devices are away",
                "acquire",
                {Kind::deviceUnavailable},
                0,
                "enter halt retain drop acquire failed deviceUnavailable window closed"},
           Case{"while waiting for the devices",
                "sleep",
                {Kind::deviceUnavailable},
                0,
                "enter halt retain drop acquire discard sleep 100 restart end without summary "
                "window closed"},
       }) {
    SCOPED_TRACE(c.name);
    Trial trial;
    BrokenInputRecording& recording = trial.recording;
    recording.streamDrainedAtNS = c.streamDrainedAtNS;
    recording.acquisitions.clear();
    for (const std::optional<Kind>& kind : c.acquisitions) {
      recording.acquisitions.push_back(kind ? captureFailure(*kind) : nullptr);
    }
    // An END without a record is turned down and must show no notice either, or the count of one
    // below would not hold.
    EXPECT_FALSE(trial.recovery->stop(true)) << "no recovery to take it";
    trial.begin();
    // The first END's choice holds; a second changes nothing.
    const auto stopTwice = [&] {
      // Both calls return true, but the second asks for a summary. The expected "end without
      // summary" therefore proves that the first choice was kept, and the single notice that the
      // second call showed nothing.
      EXPECT_TRUE(trial.recovery->stop(true));
      EXPECT_TRUE(trial.recovery->stop(false));
    };
    if (c.when == "begin") stopTwice();
    if (c.when == "acquire") recording.duringAcquisition = stopTwice;
    // No frames wait in this case, so the hook first fires in the 100 ms wait for the devices.
    if (c.when == "sleep") recording.duringSleep = stopTwice;
    trial.run();
    EXPECT_EQ(join(recording.steps), c.steps);
    EXPECT_EQ(recording.endingNotices, 1);
    EXPECT_EQ(trial.recovery->pending(), !recording.failures.empty());
  }
}

TEST(CaptureInputRecoveryTest, AnOvertakenRecoveryFallsSilent) {
  struct Case {
    const char* name;
    std::function<void(Trial&)> meanwhile;
    std::string steps;
  };
  // The change lands inside the halt, so none of the cases gets as far as "retain". Where the
  // record is gone or replaced, the recovery merely closes its window. Where its record is still
  // held, the stop goes to fail(): staleEpoch for the scope, the epoch and the run, leaseExpired
  // for the lease.
  for (const Case& c : {
           Case{"record replaced",
                [](Trial& t) {
                  t.recovery->record() = InputRecovery{crypto::UUID::random(), std::nullopt};
                },
                "enter halt window closed"},
           Case{"cancelled", [](Trial& t) { t.recovery->cancel(); }, "enter halt window closed"},
           Case{"scope cancelled", [](Trial& t) { t.scope.cancelAll(); },
                "enter halt failed staleEpoch window closed"},
           Case{"epoch changed", [](Trial& t) { t.recording.epochCurrent = false; },
                "enter halt failed staleEpoch window closed"},
           Case{"capture run changed", [](Trial& t) { t.recording.run = crypto::UUID::random(); },
                "enter halt failed staleEpoch window closed"},
           Case{"lease ran out", [](Trial& t) { t.recording.leaseGone = true; },
                "enter halt failed leaseExpired window closed"},
       }) {
    SCOPED_TRACE(c.name);
    Trial trial;
    trial.recording.duringHalt = [&] { c.meanwhile(trial); };
    trial.begin();
    trial.run();
    EXPECT_EQ(join(trial.recording.steps), c.steps);
  }
}

TEST(CaptureInputRecoveryTest, ASleepOrSessionSwitchMeanwhileEndsTheRecording) {
  struct Case {
    const char* name;
    bool recordReplaced;
    std::string steps;
  };
  // The executor is not run here: "enter" comes from begin() itself and the failure straight from
  // the callback.
  for (const Case& c : {Case{"while recovering", false, "enter failed workspaceSessionInactive"},
                        Case{"after the record was replaced", true, "enter"}}) {
    SCOPED_TRACE(c.name);
    Trial trial;
    trial.begin();
    // Has to stop the test when it fails, since calling an empty std::function throws.
    ASSERT_TRUE(trial.recording.interrupted);
    if (c.recordReplaced) {
      // A different id makes this another recovery's record, which the callback of the first one
      // must not end.
      trial.recovery->record() = InputRecovery{crypto::UUID::random(), std::nullopt};
    }
    trial.recording.interrupted(AudioCaptureFailure(Kind::workspaceSessionInactive));
    EXPECT_EQ(join(trial.recording.steps), c.steps);
  }
}

}  // namespace
}  // namespace norvale
