#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Cancellation.h"
#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/recording/coordinator/SleepWakeResumption.h"
#include "features/recording/coordinator/SleepWakeResumptionHost.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

constexpr std::int64_t kEpoch = 7;

std::exception_ptr captureFailure(Kind kind) {
  return std::make_exception_ptr(AudioCaptureFailure(kind));
}

std::optional<Kind> kindOf(const std::exception_ptr& failure) {
  return AudioCaptureFailure::kindOf(failure);
}

// A live recording with a capture driver whose wake and interruption the
// test signals; its session read waits until the test answers it, and it
// keeps how the recording went on.
class SleepingRecording final : public SleepWakeResumptionHost {
 public:
  bool epochCurrent = true;
  std::optional<crypto::UUID> run = crypto::UUID::random();
  bool waiting = true;
  bool discardingAudio = false;
  bool leaseGone = false;
  std::exception_ptr adoptFailure;
  std::exception_ptr acquireFailure;
  std::function<void()> duringAcquisition;

  int parks = 0;
  int resumingNotices = 0;
  int publishes = 0;
  int acquisitions = 0;
  int observersRemoved = 0;
  std::function<void()> woke;
  std::function<void(AudioCaptureFailure)> interrupted;
  std::optional<Completion<json>> sessionReply;
  std::vector<std::string> adoptedSessions;
  std::vector<std::string> outcomes;
  std::vector<std::exception_ptr> failures;

  bool current(std::int64_t e) const override { return epochCurrent && e == kEpoch; }
  bool onRun(const std::optional<crypto::UUID>& candidate) const override {
    return candidate == run;
  }
  void fence(std::int64_t e, const CancellationToken& cancellation) const override {
    if (!current(e) || cancellation.isCancelled()) throw AudioCaptureFailure(Kind::staleEpoch);
  }
  void park() override {
    ++parks;
    waiting = true;
  }
  std::function<void()> observeWake(std::function<void()> callback) override {
    woke = std::move(callback);
    return [this] { ++observersRemoved; };
  }
  std::function<void()> beginInterruptionWindow(
      std::function<void(AudioCaptureFailure)> callback) override {
    interrupted = std::move(callback);
    return [this] { ++observersRemoved; };
  }
  bool waitingForNetwork() const override { return waiting; }
  void showResuming() override { ++resumingNotices; }
  std::string sessionID() const override { return "session-1"; }
  Task<json> readSession(std::string, std::int64_t) override {
    co_return co_await CompletionAwaiter<json>(
        [this](Completion<json> completion, const TaskContext&) {
          sessionReply.emplace(std::move(completion));
          return std::function<void()>();
        });
  }
  void adoptLeaseSnapshot(const json& record, const std::string& sid) override {
    if (adoptFailure) std::rethrow_exception(adoptFailure);
    adoptedSessions.push_back(sid + ":" + record.value("id", ""));
  }
  Task<void> acquire(std::int64_t) override {
    ++acquisitions;
    if (duringAcquisition) duringAcquisition();
    if (acquireFailure) std::rethrow_exception(acquireFailure);
    co_return;
  }
  void resumeRecording(std::int64_t) override { outcomes.push_back("resumed"); }
  void end(std::int64_t, bool stopWithoutSummary) override {
    outcomes.push_back(stopWithoutSummary ? "ended without summary" : "ended");
  }
  bool discarding() const override { return discardingAudio; }
  bool leaseRanOut() const override { return leaseGone; }
  void readmit(std::int64_t, bool stopRequested) override {
    outcomes.push_back(stopRequested ? "readmitted to stop" : "readmitted");
  }
  void fail(std::exception_ptr failure, std::int64_t, std::optional<crypto::UUID>) override {
    failures.push_back(std::move(failure));
    outcomes.push_back("failed");
  }
  void publish() override { ++publishes; }
};

// One recording and its resumption, for a case of a table.
struct Trial {
  explicit Trial(ManualExecutor& executor) : scope(executor) {
    wake.emplace(record, recording, scope);
  }
  ~Trial() {
    scope.cancelAll();
    wake.reset();
  }

  SleepingRecording recording;
  std::optional<InputRecovery> record;
  TaskScope scope;
  std::optional<SleepWakeResumption> wake;
};

class SleepWakeResumptionTest : public ::testing::Test {
 protected:
  SleepWakeResumptionTest() { wake_.emplace(inputRecovery_, recording_, scope_); }

  void park() { wake_->park(kEpoch, recording_.run); }

  // Parks, wakes and lets the resumption run up to its session read.
  void parkAndWake() {
    park();
    ASSERT_TRUE(recording_.woke);
    recording_.woke();
    executor_.runUntilIdle();
    ASSERT_TRUE(recording_.sessionReply) << "the resumption reads the session";
  }

  void answerSession() {
    recording_.sessionReply->resolve(json{{"id", "record"}});
    executor_.runUntilIdle();
  }

  ManualExecutor executor_;
  SleepingRecording recording_;
  std::optional<InputRecovery> inputRecovery_;
  std::optional<SleepWakeResumption> wake_;
  TaskScope scope_{executor_};  // last: its tasks go before what they use
};

TEST_F(SleepWakeResumptionTest, ParksOnlyACurrentRecordingAndOnlyOnce) {
  struct Case {
    const char* name;
    bool epochCurrent;
    bool sameRun;
    int parks;
  };
  for (const Case& c : {Case{"current", true, true, 1}, Case{"stale epoch", false, true, 0},
                        Case{"other capture run", true, false, 0}}) {
    SCOPED_TRACE(c.name);
    Trial trial(executor_);
    SleepingRecording& recording = trial.recording;
    SleepWakeResumption& wake = *trial.wake;
    recording.epochCurrent = c.epochCurrent;
    const std::optional<crypto::UUID> run = c.sameRun ? recording.run : crypto::UUID::random();
    wake.park(kEpoch, run);
    // A second will-sleep while parked changes nothing.
    wake.park(kEpoch, run);
    EXPECT_EQ(recording.parks, c.parks);
    EXPECT_EQ(wake.pending(), c.parks == 1);
    EXPECT_EQ(static_cast<bool>(recording.woke), c.parks == 1);
    EXPECT_EQ(static_cast<bool>(recording.interrupted), c.parks == 1);
    EXPECT_EQ(recording.publishes, c.parks);
  }
}

TEST_F(SleepWakeResumptionTest, OnlyASwitchOfUserSessionEndsAParkedRecording) {
  struct Case {
    Kind kind;
    bool cancelledFirst;
    bool fails;
  };
  for (const Case& c :
       {Case{Kind::workspaceSessionInactive, false, true}, Case{Kind::workspaceSleep, false, false},
        Case{Kind::deviceChanged, false, false},
        Case{Kind::workspaceSessionInactive, true, false}}) {
    SCOPED_TRACE(std::string(AudioCaptureFailure::rawValue(c.kind)) +
                 (c.cancelledFirst ? " after cancel" : ""));
    Trial trial(executor_);
    SleepingRecording& recording = trial.recording;
    SleepWakeResumption& wake = *trial.wake;
    wake.park(kEpoch, recording.run);
    ASSERT_TRUE(recording.interrupted);
    // The driver may still deliver a signal it had queued before removal.
    if (c.cancelledFirst) wake.cancel();
    recording.interrupted(AudioCaptureFailure(c.kind));
    ASSERT_EQ(recording.failures.size(), c.fails ? 1u : 0u);
    if (c.fails) EXPECT_EQ(kindOf(recording.failures[0]), c.kind);
  }
}

TEST_F(SleepWakeResumptionTest, TheWakeResumesOnlyAParkThatStillWaits) {
  struct Case {
    const char* name;
    std::function<void(SleepingRecording&, SleepWakeResumption&, std::optional<InputRecovery>&)>
        meanwhile;
    bool resumes;
  };
  const std::vector<Case> cases = {
      {"still parked", [](auto&, auto&, auto&) {}, true},
      {"park cancelled", [](auto&, auto& wake, auto&) { wake.cancel(); }, false},
      {"no longer waiting for the network",
       [](auto& recording, auto&, auto&) { recording.waiting = false; }, false},
      {"an input recovery already runs",
       [](auto&, auto&, auto& record) {
         record = InputRecovery{crypto::UUID::random(), {}};
       },
       false},
      {"epoch moved on", [](auto& recording, auto&, auto&) { recording.epochCurrent = false; },
       false},
      {"another capture run",
       [](auto& recording, auto&, auto&) { recording.run = crypto::UUID::random(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trial trial(executor_);
    SleepingRecording& recording = trial.recording;
    std::optional<InputRecovery>& record = trial.record;
    SleepWakeResumption& wake = *trial.wake;
    wake.park(kEpoch, recording.run);
    ASSERT_TRUE(recording.woke);
    c.meanwhile(recording, wake, record);
    recording.woke();
    executor_.runUntilIdle();
    EXPECT_EQ(recording.resumingNotices, c.resumes ? 1 : 0);
    EXPECT_EQ(static_cast<bool>(recording.sessionReply), c.resumes);
    if (c.resumes) {
      ASSERT_TRUE(record);
      EXPECT_FALSE(record->stopWithoutSummary);
    }
  }
}

TEST_F(SleepWakeResumptionTest, AResumedRecordingReconnectsOrCarriesOutTheEndItWasGiven) {
  struct Case {
    const char* name;
    std::optional<bool> endMeanwhile;
    int acquisitions;
    const char* outcome;
  };
  for (const Case& c :
       {Case{"no end", std::nullopt, 1, "resumed"}, Case{"end with summary", false, 0, "ended"},
        Case{"end without summary", true, 0, "ended without summary"}}) {
    SCOPED_TRACE(c.name);
    Trial trial(executor_);
    SleepingRecording& recording = trial.recording;
    std::optional<InputRecovery>& record = trial.record;
    SleepWakeResumption& wake = *trial.wake;
    wake.park(kEpoch, recording.run);
    recording.woke();
    executor_.runUntilIdle();
    ASSERT_TRUE(recording.sessionReply);
    ASSERT_TRUE(record);
    record->stopWithoutSummary = c.endMeanwhile;
    recording.sessionReply->resolve(json{{"id", "record"}});
    executor_.runUntilIdle();
    EXPECT_EQ(recording.adoptedSessions, std::vector<std::string>{"session-1:record"});
    EXPECT_EQ(recording.acquisitions, c.acquisitions);
    EXPECT_EQ(recording.outcomes, std::vector<std::string>{c.outcome});
    EXPECT_FALSE(wake.pending());
    EXPECT_FALSE(record) << "the resumption's record is cleared";
    EXPECT_EQ(recording.observersRemoved, 2) << "wake observer and interruption window";
  }
}

TEST_F(SleepWakeResumptionTest, OnlyADiscardingRecordingWhoseLeaseRanOutGoesOnInANewSession) {
  struct Case {
    const char* name;
    bool discarding;
    bool leaseGone;
    Kind failure;
    bool failDuringAcquire;
    std::optional<bool> endMeanwhile;
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {"lease ran out", true, true, Kind::leaseExpired, false, std::nullopt, "readmitted"},
      {"lease ran out in the acquisition", true, true, Kind::leaseExpired, true, std::nullopt,
       "readmitted"},
      {"lease ran out, end requested", true, true, Kind::leaseExpired, false, false,
       "readmitted to stop"},
      {"retaining recording", false, true, Kind::leaseExpired, false, std::nullopt, "failed"},
      {"lease still in force", true, false, Kind::leaseExpired, false, std::nullopt, "failed"},
      {"not a lease timeout", true, true, Kind::invalidState, false, std::nullopt, "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trial trial(executor_);
    SleepingRecording& recording = trial.recording;
    std::optional<InputRecovery>& record = trial.record;
    SleepWakeResumption& wake = *trial.wake;
    recording.discardingAudio = c.discarding;
    recording.leaseGone = c.leaseGone;
    (c.failDuringAcquire ? recording.acquireFailure : recording.adoptFailure) =
        captureFailure(c.failure);
    wake.park(kEpoch, recording.run);
    recording.woke();
    executor_.runUntilIdle();
    ASSERT_TRUE(recording.sessionReply);
    record->stopWithoutSummary = c.endMeanwhile;
    recording.sessionReply->resolve(json{{"id", "record"}});
    executor_.runUntilIdle();
    EXPECT_EQ(recording.outcomes, std::vector<std::string>{c.outcome});
    if (std::string(c.outcome) == "failed") {
      ASSERT_EQ(recording.failures.size(), 1u);
      EXPECT_EQ(kindOf(recording.failures[0]), c.failure);
    } else {
      EXPECT_FALSE(wake.pending());
      EXPECT_FALSE(record);
    }
  }
}

TEST_F(SleepWakeResumptionTest, AResumptionOvertakenMeanwhileFallsSilent) {
  using Meanwhile =
      std::function<void(SleepingRecording&, SleepWakeResumption&, std::optional<InputRecovery>&)>;
  struct Case {
    const char* name;
    Meanwhile meanwhile;
    bool duringAcquisition;  // else during the session read
    // A failure still goes to the host, which judges it against the run it
    // names.
    bool failureSilent = true;
  };
  const Meanwhile cancelPark = [](auto&, auto& wake, auto&) { wake.cancel(); };
  const Meanwhile replaceRecord = [](auto&, auto&, auto& record) {
    record = InputRecovery{crypto::UUID::random(), {}};
  };
  const Meanwhile clearRecord = [](auto&, auto&, auto& record) { record.reset(); };
  const std::vector<Case> cases = {
      {"park cancelled during the read", cancelPark, false},
      {"record replaced during the read", replaceRecord, false},
      {"record cleared during the read", clearRecord, false},
      {"another capture run during the read",
       [](auto& recording, auto&, auto&) { recording.run = crypto::UUID::random(); }, false, false},
      {"park cancelled during the acquisition", cancelPark, true},
      {"record replaced during the acquisition", replaceRecord, true},
  };
  for (const Case& c : cases) {
    // Whether the step overtaken succeeds or fails, nothing of it is heard.
    for (const bool stepFails : {false, true}) {
      if (stepFails && !c.failureSilent) continue;
      SCOPED_TRACE(std::string(c.name) + (stepFails ? ", step fails" : ", step succeeds"));
      Trial trial(executor_);
      SleepingRecording& recording = trial.recording;
      std::optional<InputRecovery>& record = trial.record;
      SleepWakeResumption& wake = *trial.wake;
      wake.park(kEpoch, recording.run);
      recording.woke();
      executor_.runUntilIdle();
      ASSERT_TRUE(recording.sessionReply);
      if (c.duringAcquisition) {
        recording.duringAcquisition = [&] { c.meanwhile(recording, wake, record); };
        if (stepFails) recording.acquireFailure = captureFailure(Kind::invalidState);
        recording.sessionReply->resolve(json{{"id", "record"}});
      } else {
        c.meanwhile(recording, wake, record);
        if (stepFails) {
          recording.sessionReply->reject(captureFailure(Kind::invalidState));
        } else {
          recording.sessionReply->resolve(json{{"id", "record"}});
        }
      }
      executor_.runUntilIdle();
      if (!c.duringAcquisition) {
        EXPECT_TRUE(recording.adoptedSessions.empty());
        EXPECT_EQ(recording.acquisitions, 0);
      }
      EXPECT_TRUE(recording.outcomes.empty());
    }
  }
}

TEST_F(SleepWakeResumptionTest, AWakeAfterTheResumptionIsNotHeard) {
  parkAndWake();
  answerSession();
  ASSERT_EQ(recording_.outcomes, std::vector<std::string>{"resumed"});
  // The driver's wake repeats: the park it belonged to is over.
  recording_.woke();
  executor_.runUntilIdle();
  EXPECT_EQ(recording_.resumingNotices, 1);
  EXPECT_FALSE(inputRecovery_);
}

TEST_F(SleepWakeResumptionTest, ItsEndRemovesTheDriversSignals) {
  park();
  ASSERT_EQ(recording_.observersRemoved, 0);
  wake_.reset();
  EXPECT_EQ(recording_.observersRemoved, 2);
}

}  // namespace
}  // namespace norvale
