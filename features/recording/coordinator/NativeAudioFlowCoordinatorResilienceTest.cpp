#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/crypto/UUID.h"
#include "features/recording/coordinator/APIClientAudioFlowAPI.h"
#include "features/recording/coordinator/CaptureFlowState.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorTestFixture.h"
#include "features/recording/panel/rules/AudioPanelState.h"
#include "features/session/client/APIClient.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/Reply.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SummaryRoutes.h"

namespace norvale {
namespace capture_resilience_test {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;
using servicedouble::Reply;
using servicedouble::ScriptedReply;

constexpr const char* kUser = "5b0e7c1a-2d3f-4a5b-8c6d-7e8f9a0b1c2d";
constexpr std::uint64_t kSecond = 1'000'000'000;

json bodyOf(const servicedouble::RecordedRequest& request) {
  return request.body.empty() ? json() : json::parse(request.body);
}

// A recording coordinator over libsoup against the service double, with the
// fake capture driver (which reports sleeps, wakes and lost inputs when told)
// and virtual time.
class CaptureResilienceTest : public coordinator_test_fixture::CoordinatorFixture {
 public:
  CaptureResilienceTest() {
    captures_ = servicedouble::installCaptureRoutes(double_.service(), accounts_, meetings_);
    servicedouble::installSummaryRoutes(double_.service(), accounts_, meetings_);
    // An ended recording reads its transcript and recorded audio again.
    installEndedRecordingRoutes();
    meeting_ = addMeeting();
    make();
  }
  ~CaptureResilienceTest() override { coordinator_.reset(); }

  void make() {
    NativeAudioFlowCoordinator::Environment environment = this->environment();
    grantEverything(environment);
    environment.devices = &devices_;
    useVirtualTime(environment);
    coordinator_ = std::make_unique<NativeAudioFlowCoordinator>(std::move(environment));
    keepValidPublications();
  }

  void startRecording() {
    command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
    ASSERT_TRUE(
        waitFor([&] { return coordinator_->state() == "RECORDING" || !coordinator_->busy(); }));
    ASSERT_EQ(coordinator_->state(), "RECORDING") << coordinator_->status();
    loop_.drain(50);
  }
  // Moves virtual time on in steps, letting due work run after each.
  void advance(std::uint64_t ns, std::uint64_t step = kSecond) {
    for (std::uint64_t moved = 0; moved < ns; moved += step) {
      clock_.advance(std::min(step, ns - moved));
      loop_.iterateUntil([] { return false; }, 20ms);
    }
  }
  // Moves virtual time on in small steps until `done` holds (at most a
  // virtual minute).
  bool advanceUntil(const std::function<bool()>& done, std::uint64_t step) {
    for (std::uint64_t moved = 0; moved < 60 * kSecond; moved += step) {
      if (loop_.iterateUntil(done, 30ms)) return true;
      clock_.advance(step);
    }
    return done();
  }
  std::vector<servicedouble::RecordedRequest> requests(const std::string& method,
                                                       const std::string& suffix) {
    std::vector<servicedouble::RecordedRequest> matching;
    for (auto& request : double_.service().requests()) {
      if (request.method == method && request.path.ends_with(suffix)) matching.push_back(request);
    }
    return matching;
  }
  std::string sessionID() const { return (*coordinator_->sessionInfo())["id"]; }
  // The meeting no longer grants the user this right.
  void withdraw(const std::string& right) {
    const json meeting = *meetings_->meeting(meeting_, kUser);
    json access = meeting["effective_access"];
    access[right] = false;
    meetings_->setAccess(meeting_, kUser, access, meeting.value("can_manage", false));
  }
  std::string captureState() const { return coordinator_->snapshot()["captureState"]; }
  void script(const std::string& method, const std::string& path, ScriptedReply reply,
              int times = 1) {
    for (int i = 0; i < times; ++i) double_.service().script(method, path, reply);
  }

  std::shared_ptr<servicedouble::CaptureStore> captures_;
};

const std::string kGeneric =
    "処理を完了できませんでした。収録・再生を停止しました。未送信の内容がある可能性があります。"
    "更新して状態を確認してください。";

// What the capture driver reports while recording, and where the recording
// ends up: parked for the wake, recovering its input, or stopped with the
// cause's sentence and check code.
TEST_F(CaptureResilienceTest, CaptureReportsAreRoutedByKindAndState) {
  struct Case {
    std::string name;
    std::function<void(CaptureResilienceTest&)> report;
    std::string state;
    std::string captureState;
    std::string status;
    bool inputUnconfirmed = false;
  };
  const std::vector<Case> cases = {
      {"sleep parks the recording",
       [](CaptureResilienceTest& t) { t.capture_.endRun(Kind::workspaceSleep); }, "NETWORK_WAIT",
       "NETWORK_WAIT", "PCがスリープしています。起きたら録音を再開します。", true},
      {"a session switch stops it",
       [](CaptureResilienceTest& t) { t.capture_.endRun(Kind::workspaceSessionInactive); }, "ERROR",
       "ERROR",
       "PCのユーザーセッションが非アクティブになったため、録音を停止しました。元のユーザーに戻っ"
       "て、録音を開始してください。（確認コード: recording.workspaceSessionInactive）"},
      {"a drainable loss starts a recovery",
       [](CaptureResilienceTest& t) {
         t.capture_.interruption = Kind::deviceChanged;
         t.capture_.stopCallback(AudioCaptureFailure(Kind::deviceChanged));
       },
       "STOPPING", "NETWORK_WAIT", "音声入力を復旧しています。", true},
      {"a loss the driver did not call drainable stops it",
       [](CaptureResilienceTest& t) { t.capture_.endRun(Kind::deviceChanged); }, "ERROR", "ERROR",
       kGeneric + "（確認コード: recording.deviceChanged）"},
      {"a silent microphone stops it",
       [](CaptureResilienceTest& t) { t.capture_.endRun(Kind::micNoData); }, "ERROR", "ERROR",
       "マイクの音声を受け取れなかったため、収録を停止しました。システム設定の入力機器とマイクの接"
       "続を確認してください。（確認コード: recording.micNoData）"},
      {"a forward gap names its witness",
       [](CaptureResilienceTest& t) {
         t.capture_.forwardGapWitness = AudioForwardGapWitness{
             AudioSource::microphone, AudioForwardGapWitness::Clock::hostPTS, 12.5, true};
         t.capture_.endRun(Kind::timestampForwardGap);
       },
       "ERROR", "ERROR",
       "音声の時刻にずれが生じたため、録音を停止しました。保存済みの文字起こしを確認し、録音を開始"
       "し直してください。（マイク・音声タイムスタンプ・13 ms以上）（確認コード: "
       "recording.timestampForwardGap）",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.interruption.reset();
    capture_.forwardGapWitness.reset();
    make();
    startRecording();
    const int invalidations = capture_.invalidations;
    c.report(*this);
    EXPECT_EQ(coordinator_->state(), c.state);
    EXPECT_EQ(captureState(), c.captureState);
    EXPECT_EQ(coordinator_->status(), c.status);
    EXPECT_EQ(coordinator_->captureInputUnconfirmed(), c.inputUnconfirmed);
    // Only a stopped recording invalidates the capture.
    EXPECT_EQ(capture_.invalidations, invalidations + (c.state == "ERROR" ? 1 : 0));
    if (c.state == "ERROR") {
      // The stopped recording's session is ended on the service, and the
      // coordinator lets it go.
      const std::string sid = sessionID();
      ASSERT_TRUE(waitFor([&] { return !coordinator_->hasSession(); }));
      EXPECT_EQ(captures_->session(sid)->value("state", ""), "ENDED");
      const auto controls = requests("POST", "/v1/capture-sessions/" + sid + "/control");
      ASSERT_EQ(controls.size(), 1u);
      EXPECT_EQ(bodyOf(controls[0])["action"], "END");
      EXPECT_EQ(bodyOf(controls[0])["summary_choice"], json({{"mode", "SKIP"}}));
      // Unconfirmed input is told only when there was some.
      EXPECT_EQ(bodyOf(controls[0]).contains("input_unconfirmed"), c.inputUnconfirmed);
    }
    if (coordinator_->hasSession()) captures_->endSession(sessionID(), "ENDED");
    coordinator_->invalidate();
    loop_.drain(50);
  }
}

TEST_F(CaptureResilienceTest, InputRecoveryReacquiresTheSourcesAndResumes) {
  startRecording();
  const auto firstStop = capture_.stopCallback;
  capture_.interruption = Kind::deviceChanged;
  capture_.stopCallback(AudioCaptureFailure(Kind::deviceChanged));
  EXPECT_TRUE(coordinator_->inputRecoveryPending());
  EXPECT_EQ(capture_.windows.size(), 1u);
  ASSERT_TRUE(waitFor([&] { return !coordinator_->inputRecoveryPending(); }));
  capture_.interruption.reset();
  EXPECT_EQ(capture_.halts, 1);
  EXPECT_EQ(capture_.starts, 2);
  EXPECT_EQ(coordinator_->state(), "RECORDING");
  EXPECT_FALSE(coordinator_->busy());
  EXPECT_EQ(coordinator_->status(), "音声入力を復旧しました。途切れた区間がある可能性があります。");
  EXPECT_TRUE(coordinator_->transcriptHasGap());
  // The recovery window closed with the task.
  EXPECT_TRUE(capture_.windows.empty());
  // The replaced acquisition's callback no longer reaches the recording.
  firstStop(AudioCaptureFailure(Kind::micNoData));
  EXPECT_EQ(coordinator_->state(), "RECORDING");
  // The panel saw the recovery as waiting for the network.
  bool sawWait = false;
  for (const json& state : published_) {
    sawWait = sawWait || (state["status"] == "音声入力を復旧しています。" &&
                          state["captureState"] == "NETWORK_WAIT");
  }
  EXPECT_TRUE(sawWait);
}

// The microphone stops delivering, then the sound server goes and the input
// recovery captures again: the microphone records, so its notice goes,
// though the replaced capture never told its return. The recording lost
// input and says so; the next one, which lost none, does not.
TEST_F(CaptureResilienceTest, AnInputLossIsToldWhileItLastsAndOnlyForItsRecording) {
  const std::string micNotice =
      "マイク音声が途切れています。接続を確認するか、使用するマイクを選び直してください。（確認コ"
      "ード: recording.deviceUnavailable）";
  const std::string gapNotice = "文字起こしに欠落の可能性があります。";
  ASSERT_NO_FATAL_FAILURE(startRecording());
  ASSERT_TRUE(capture_.microphoneAvailability);
  capture_.microphoneAvailability(false);
  EXPECT_EQ(coordinator_->snapshot()["status"], micNotice);
  EXPECT_TRUE(coordinator_->transcriptHasGap());

  const auto replaced = capture_.microphoneAvailability;
  capture_.interruption = Kind::deviceChanged;
  capture_.stopCallback(AudioCaptureFailure(Kind::deviceChanged));
  ASSERT_TRUE(waitFor([&] { return !coordinator_->inputRecoveryPending(); }));
  capture_.interruption.reset();
  ASSERT_EQ(capture_.starts, 2);
  ASSERT_EQ(coordinator_->state(), "RECORDING");
  EXPECT_FALSE(coordinator_->liveMicUnavailable());
  EXPECT_NE(coordinator_->snapshot()["status"], micNotice);
  EXPECT_TRUE(coordinator_->transcriptHasGap()) << "this recording did lose input";
  // The replaced capture's word no longer counts.
  replaced(false);
  EXPECT_FALSE(coordinator_->liveMicUnavailable());
  // The new capture's does.
  capture_.microphoneAvailability(false);
  EXPECT_EQ(coordinator_->snapshot()["status"], micNotice);
  capture_.microphoneAvailability(true);
  EXPECT_NE(coordinator_->snapshot()["status"], micNotice);

  command("END");
  ASSERT_TRUE(waitFor([&] {
    return (coordinator_->state() == "COMPLETED" || coordinator_->state() == "ENDED") &&
           !coordinator_->busy();
  })) << coordinator_->state()
      << " " << coordinator_->status();
  // A clean second recording in the same panel.
  command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(
      waitFor([&] { return coordinator_->state() == "RECORDING" || !coordinator_->busy(); }));
  ASSERT_EQ(coordinator_->state(), "RECORDING") << coordinator_->status();
  capture_.captureFrame(clock_.now);
  advance(3 * kSecond);
  EXPECT_FALSE(coordinator_->transcriptHasGap());
  EXPECT_FALSE(coordinator_->liveMicUnavailable());
  EXPECT_NE(coordinator_->snapshot()["status"], gapNotice);
  EXPECT_NE(coordinator_->snapshot()["status"], micNotice);
}

// The sound server crashed: the input recovery finds no devices, since they
// went with it. It waits for them, asking again every 100 ms, as long as the
// lease it began under lasts: back within that, the recording goes on;
// never back, it ends once that lease has run out, not before.
TEST_F(CaptureResilienceTest, AnInputRecoveryWaitsForDevicesThatWentWithTheSoundServer) {
  for (const bool back : {true, false}) {
    SCOPED_TRACE(back ? "back after 5 s" : "never back");
    capture_.microphones = {"built-in-mic"};
    meeting_ = addMeeting();
    make();
    ASSERT_NO_FATAL_FAILURE(startRecording());
    const std::uint64_t leaseEnd = coordinator_->lease()->deadlineNS();
    const int starts = capture_.starts;
    capture_.microphones.clear();
    capture_.interruption = Kind::timestampOverlap;
    capture_.stopCallback(AudioCaptureFailure(Kind::timestampOverlap));
    capture_.interruption.reset();
    advance(5 * kSecond, 100'000'000);
    EXPECT_TRUE(coordinator_->inputRecoveryPending());
    EXPECT_EQ(captureState(), "NETWORK_WAIT");
    if (back) {
      capture_.microphones = {"built-in-mic"};
      const std::uint64_t returned = clock_.now;
      ASSERT_TRUE(advanceUntil([&] { return !coordinator_->inputRecoveryPending(); }, 20'000'000));
      EXPECT_LE(clock_.now - returned, 120'000'000u);
      EXPECT_EQ(capture_.starts, starts + 1);
      EXPECT_EQ(coordinator_->state(), "RECORDING") << coordinator_->status();
      EXPECT_EQ(coordinator_->status(),
                "音声入力を復旧しました。途切れた区間がある可能性があります。");
    } else {
      ASSERT_TRUE(advanceUntil([&] { return coordinator_->state() == "ERROR"; }, kSecond / 10));
      EXPECT_GE(clock_.now, leaseEnd);
      EXPECT_LE(clock_.now, leaseEnd + kSecond);
      EXPECT_NE(coordinator_->status().find("deviceUnavailable"), std::string::npos)
          << coordinator_->status();
    }
    coordinator_->invalidate();
  }
}

// While the input is being recovered the recording is still running: its
// clock goes on and the user can stop it (the stop is carried out when the
// sources are back).
TEST_F(CaptureResilienceTest, TheClockAndTheStopStayDuringAnInputRecovery) {
  startRecording();
  advance(4 * kSecond);
  capture_.holdStart = true;
  capture_.interruption = Kind::deviceChanged;
  capture_.stopCallback(AudioCaptureFailure(Kind::deviceChanged));
  capture_.interruption.reset();
  // The recovery waits for its sources.
  ASSERT_TRUE(waitFor([&] { return capture_.heldStart.has_value(); }));
  ASSERT_TRUE(coordinator_->inputRecoveryPending());
  const auto clock = coordinator_->runningRecordingClock();
  ASSERT_TRUE(clock.has_value());
  EXPECT_EQ(captureFlowStateName(clock->state), "NETWORK_WAIT");
  EXPECT_EQ(clock->seconds, 4);
  advance(3 * kSecond);
  ASSERT_TRUE(coordinator_->runningRecordingClock().has_value());
  EXPECT_EQ(coordinator_->runningRecordingClock()->seconds, 7);
  const RecordingControlsSnapshot controls = coordinator_->recordingControls();
  EXPECT_EQ(controls.captureState, "NETWORK_WAIT");
  EXPECT_TRUE(controls.canEnd);
  EXPECT_EQ(coordinator_->recordingSnapshot()["canEnd"], true);
  // The stop the menu sends is taken now and carried out after the recovery.
  coordinator_->handle(coordinator_->epoch(), "END", json::object(), std::nullopt, {}, true);
  EXPECT_EQ(coordinator_->status(), "録音を終了しています。");
  capture_.heldStart->resolve();
  ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "COMPLETED"; }))
      << coordinator_->state() << " " << coordinator_->status();
  EXPECT_FALSE(coordinator_->runningRecordingClock().has_value());
}

TEST_F(CaptureResilienceTest, AFourthInputLossWithinThirtySecondsStopsTheRecording) {
  startRecording();
  const auto lose = [&] {
    capture_.interruption = Kind::deviceChanged;
    capture_.stopCallback(AudioCaptureFailure(Kind::deviceChanged));
  };
  for (int i = 0; i < 3; ++i) {
    if (i > 0) advance(10 * kSecond);
    lose();
    ASSERT_TRUE(waitFor([&] { return !coordinator_->inputRecoveryPending(); })) << i;
    ASSERT_EQ(coordinator_->state(), "RECORDING") << i << coordinator_->status();
  }
  advance(5 * kSecond);
  const std::size_t halts = capture_.halts;
  lose();
  EXPECT_FALSE(coordinator_->inputRecoveryPending());
  EXPECT_EQ(capture_.halts, halts);
  EXPECT_EQ(coordinator_->state(), "ERROR");
  EXPECT_EQ(coordinator_->status(), kGeneric + "（確認コード: recording.deviceChanged）");
}

TEST_F(CaptureResilienceTest, EndDuringARecoveryIsCarriedOutOnceWithoutReacquiring) {
  startRecording();
  capture_.interruption = Kind::deviceChanged;
  capture_.stopCallback(AudioCaptureFailure(Kind::deviceChanged));
  // The recovery task has not run yet: the END is stored in its record.
  coordinator_->handle(coordinator_->epoch(), "END", json::object(), std::nullopt, {}, true);
  EXPECT_EQ(coordinator_->status(), "録音を終了しています。");
  coordinator_->handle(coordinator_->epoch(), "END", json::object(), std::nullopt, {}, false);
  ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "COMPLETED"; }))
      << coordinator_->state() << " " << coordinator_->status();
  EXPECT_EQ(capture_.starts, 1);
  const auto controls = requests("POST", "/control");
  ASSERT_EQ(controls.size(), 1u);
  // The first END's choice: without a summary.
  EXPECT_EQ(bodyOf(controls[0])["summary_choice"], json({{"mode", "SKIP"}}));
  EXPECT_TRUE(capture_.windows.empty());
}

TEST_F(CaptureResilienceTest, ASleepDuringARecoveryStopsTheRecording) {
  startRecording();
  capture_.interruption = Kind::deviceChanged;
  capture_.stopCallback(AudioCaptureFailure(Kind::deviceChanged));
  capture_.reportInterruption(Kind::workspaceSleep);
  EXPECT_EQ(coordinator_->state(), "ERROR");
  EXPECT_EQ(coordinator_->status(),
            "PCがスリープしたため、録音を停止しました。PCを起こしてから、録音を開始してください。"
            "（確認コード: recording.workspaceSleep）");
  EXPECT_FALSE(coordinator_->inputRecoveryPending());
  loop_.drain(100);
  EXPECT_EQ(capture_.starts, 1);
  EXPECT_TRUE(capture_.windows.empty());
}

TEST_F(CaptureResilienceTest, WakeReadsTheSessionReacquiresAndRestartsTheHeartbeat) {
  startRecording();
  const std::string sid = sessionID();
  capture_.endRun(Kind::workspaceSleep);
  EXPECT_TRUE(coordinator_->wakeRecoveryPending());
  EXPECT_FALSE(coordinator_->heartbeatRunningForTesting());
  EXPECT_EQ(capture_.invalidations, 0);
  // A second will-sleep while parked changes nothing.
  capture_.reportInterruption(Kind::workspaceSleep);
  EXPECT_EQ(coordinator_->status(), "PCがスリープしています。起きたら録音を再開します。");
  // The service is out of reach for the first reads after the wake.
  script("GET", "/v1/capture-sessions/" + sid,
         ScriptedReply::respond(Reply::error(503, "SERVICE_UNAVAILABLE")), 2);
  advance(5 * kSecond);
  capture_.wake();
  EXPECT_EQ(coordinator_->status(), "スリープから復帰したため、録音を再開しています。");
  EXPECT_EQ(captureState(), "NETWORK_WAIT");
  // Each refused read is repeated half a second later.
  ASSERT_TRUE(advanceUntil([&] { return !coordinator_->wakeRecoveryPending(); }, 100'000'000))
      << coordinator_->status();
  EXPECT_EQ(requests("GET", "/v1/capture-sessions/" + sid).size(), 3u);
  EXPECT_EQ(coordinator_->status(), "スリープから復帰し、録音を再開しました。");
  EXPECT_EQ(capture_.starts, 2);
  EXPECT_FALSE(coordinator_->inputRecoveryPending());
  EXPECT_TRUE(coordinator_->heartbeatRunningForTesting());
  EXPECT_TRUE(capture_.wakeObservers.empty());
  EXPECT_TRUE(capture_.windows.empty());
  EXPECT_TRUE(coordinator_->transcriptHasGap());
}

TEST_F(CaptureResilienceTest, WhatEndsAParkedOrWakingRecording) {
  struct Case {
    std::string name;
    std::function<void(CaptureResilienceTest&, const std::string& sid)> act;
    std::string state;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"session switched while parked",
       [](CaptureResilienceTest& t, const std::string&) {
         t.capture_.reportInterruption(Kind::workspaceSessionInactive);
       },
       "ERROR",
       "PCのユーザーセッションが非アクティブになったため、録音を停止しました。元のユーザーに戻っ"
       "て、録音を開始してください。（確認コード: recording.workspaceSessionInactive）"},
      {"the session was paused meanwhile",
       [](CaptureResilienceTest& t, const std::string& sid) {
         json record = *t.captures_->session(sid);
         record["capture_state"] = "PAUSED";
         t.script("GET", "/v1/capture-sessions/" + sid,
                  ScriptedReply::respond(Reply::json(200, record)));
         t.capture_.wake();
       },
       "ERROR", kGeneric + "（確認コード: recording.interrupted）"},
      {"END while parked, then a late wake",
       [](CaptureResilienceTest& t, const std::string&) {
         t.command("END");
         t.waitFor([&] { return t.coordinator_->state() == "COMPLETED"; });
         t.capture_.wake();
       },
       "COMPLETED", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    startRecording();
    const std::string sid = sessionID();
    const int starts = capture_.starts;
    capture_.endRun(Kind::workspaceSleep);
    c.act(*this, sid);
    ASSERT_TRUE(waitFor([&] { return coordinator_->state() == c.state; }))
        << coordinator_->state() << " " << coordinator_->status();
    loop_.drain(50);
    if (!c.status.empty()) EXPECT_EQ(coordinator_->status(), c.status);
    EXPECT_FALSE(coordinator_->wakeRecoveryPending());
    EXPECT_TRUE(capture_.wakeObservers.empty());
    EXPECT_TRUE(capture_.windows.empty());
    EXPECT_EQ(capture_.starts, starts);
    if (captures_->session(sid)->value("state", "") == "ACTIVE")
      captures_->endSession(sid, "ENDED");
    coordinator_->invalidate();
    loop_.drain(50);
  }
}

TEST_F(CaptureResilienceTest, ALapsedLeaseWithLocalCaptureIsReadmittedInANewSession) {
  startRecording();
  const std::string previous = sessionID();
  const std::string device = (*coordinator_->sessionInfo())["device_id"];
  const int starts = capture_.starts;
  // The service is out of reach for the heartbeat until the lease runs out.
  script("POST", "/v1/capture-sessions/" + previous + "/heartbeat", ScriptedReply::dropConnection(),
         200);
  const std::string opening = "/v1/meetings/" + meeting_ + "/capture-sessions";
  script("POST", opening, ScriptedReply::respond(Reply::error(503, "SERVICE_UNAVAILABLE")));
  script("POST", opening, ScriptedReply::respond(Reply::error(409, "MEETING_VERSION_CONFLICT")));
  advance(61 * kSecond, 500'000'000);
  // Under load a dropped heartbeat can still be in flight when the lease's
  // minute has passed; time goes on until the coordinator has noticed.
  ASSERT_TRUE(advanceUntil([&] { return coordinator_->readmissionPending(); }, 500'000'000))
      << coordinator_->state() << " " << coordinator_->status();
  EXPECT_EQ(coordinator_->state(), "NETWORK_WAIT");
  EXPECT_EQ(coordinator_->status(),
            "端末の音声入力は続いています。接続が戻りしだい文字起こしを再開します。");
  // The capture goes on locally.
  EXPECT_EQ(capture_.invalidations, 0);
  EXPECT_TRUE(capture_.epoch().has_value());
  // The lapsed session is still alive on the service: nothing is opened.
  const std::string previousPath = "/v1/capture-sessions/" + previous;
  ASSERT_TRUE(waitFor([&] { return requests("GET", previousPath).size() == 1; }));
  loop_.drain(50);
  EXPECT_TRUE(requests("POST", opening).size() == 1);  // the start's own
  captures_->expireSession(previous);
  // 503: the same request again after 2 s; a version conflict: the meeting
  // is read again and a new request made.
  // Time moves on until each next request has gone out: a pass waits its
  // 2 s only once the previous reply is in.
  for (int i = 0; i < 4 && coordinator_->readmissionPending(); ++i) {
    ASSERT_TRUE(advanceUntil(
        [&] {
          return requests("POST", opening).size() >= static_cast<std::size_t>(2 + i) ||
                 !coordinator_->readmissionPending();
        },
        500'000'000));
  }
  ASSERT_TRUE(waitFor([&] { return !coordinator_->readmissionPending(); }))
      << coordinator_->status();
  EXPECT_EQ(coordinator_->status(),
            "録音と文字起こしを再開しました。つながっていなかった区間には欠落があります。");
  const auto posts = requests("POST", opening);
  ASSERT_EQ(posts.size(), 4u);
  const auto keyOf = [](const servicedouble::RecordedRequest& r) {
    return r.header("Idempotency-Key").value_or("");
  };
  EXPECT_EQ(keyOf(posts[1]), keyOf(posts[2]));
  EXPECT_EQ(posts[1].body, posts[2].body);
  EXPECT_NE(keyOf(posts[3]), keyOf(posts[2]));
  for (std::size_t i = 1; i < posts.size(); ++i) {
    const json body = bodyOf(posts[i]);
    EXPECT_EQ(body.size(), 4u);
    EXPECT_EQ(body["device_id"], device);
    EXPECT_EQ(body["sources"], json({"MIC"}));
  }
  EXPECT_EQ(requests("GET", previousPath).size(), 3u);
  EXPECT_NE(sessionID(), previous);
  EXPECT_EQ((*coordinator_->sessionInfo())["device_id"], device);
  EXPECT_EQ(capture_.starts, starts);
  EXPECT_TRUE(coordinator_->heartbeatRunningForTesting());
  EXPECT_FALSE(coordinator_->captureInputUnconfirmed());
  EXPECT_TRUE(coordinator_->transcriptHasGap());
}

// A lapsed lease whose session record cannot open a new session (here the
// record re-read after a lease conflict names no device) stops the recording
// instead of leaving it parked with no re-admission running.
TEST_F(CaptureResilienceTest, ALapsedLeaseThatCannotBeReadmittedStopsTheRecording) {
  startRecording();
  const std::string sid = sessionID();
  const std::string heartbeat = "/v1/capture-sessions/" + sid + "/heartbeat";
  json withoutDevice = *captures_->session(sid);
  withoutDevice.erase("device_id");
  script("POST", heartbeat, ScriptedReply::respond(Reply::error(409, "LEASE_CONFLICT")));
  script("GET", "/v1/capture-sessions/" + sid,
         ScriptedReply::respond(Reply::json(200, withoutDevice)));
  advance(10 * kSecond);
  ASSERT_TRUE(waitFor([&] { return requests("GET", "/v1/capture-sessions/" + sid).size() == 1; }));
  // The double has the request before the coordinator has its reply.
  ASSERT_TRUE(waitFor([&] { return !coordinator_->sessionInfo()->contains("device_id"); }));
  loop_.drain(50);
  ASSERT_EQ(coordinator_->state(), "RECORDING") << coordinator_->status();
  const int invalidations = capture_.invalidations;
  // The service is out of reach until the lease runs out.
  script("POST", heartbeat, ScriptedReply::dropConnection(), 200);
  advance(61 * kSecond, 500'000'000);
  ASSERT_TRUE(advanceUntil([&] { return coordinator_->state() == "ERROR"; }, 500'000'000))
      << coordinator_->state() << " " << coordinator_->status();
  EXPECT_FALSE(coordinator_->readmissionPending());
  EXPECT_EQ(capture_.invalidations, invalidations + 1);
  EXPECT_NE(coordinator_->status().find("（確認コード: heartbeat."), std::string::npos)
      << coordinator_->status();
  // No new session was asked for.
  EXPECT_EQ(requests("POST", "/v1/meetings/" + meeting_ + "/capture-sessions").size(), 1u);
}

TEST_F(CaptureResilienceTest, AWakeAfterTheLeaseLapsedReadmitsOrEnds) {
  struct Case {
    std::string name;
    bool expirePrevious;
    std::function<void(CaptureResilienceTest&)> act;
    std::string state;
    std::string status;
    int newSessions;
    int starts;
  };
  const std::string ended = "録音を終了しました。接続待ちの区間には文字起こしがありません。";
  const std::vector<Case> cases = {
      {"readmitted and reacquired", true, [](CaptureResilienceTest&) {}, "NETWORK_WAIT",
       "録音と文字起こしを再開しました。つながっていなかった区間には欠落があります。", 1, 2},
      {"END stored during the wake", true,
       [](CaptureResilienceTest& t) {
         t.coordinator_->handle(t.coordinator_->epoch(), "END", json::object(), std::nullopt, {},
                                false);
       },
       "COMPLETED", ended, 0, 1},
      {"PAUSE while the old session lives", false,
       [](CaptureResilienceTest& t) {
         t.waitFor([&] {
           return t.requests("GET", "/v1/capture-sessions/" + t.sessionID()).size() >= 1;
         });
         t.loop_.drain(50);
         t.command("PAUSE");
       },
       "COMPLETED", ended, 0, 1},
      {"the transcript right withdrawn meanwhile", true,
       [](CaptureResilienceTest& t) { t.withdraw("transcript_read"); }, "NETWORK_WAIT",
       "録音と文字起こしを再開しました。つながっていなかった区間には欠落があります。", 1, 2},
      {"note editing withdrawn meanwhile", true,
       [](CaptureResilienceTest& t) { t.withdraw("edit_note"); }, "ERROR",
       kGeneric + "（確認コード: session.interrupted）", 0, 1},
      {"ten minutes without the service", false,
       [](CaptureResilienceTest& t) {
         t.advance(610 * kSecond, 10 * kSecond);
         // Under load a request may still be on its way when the ten minutes
         // have passed; time goes on until the coordinator has given up.
         t.advanceUntil([&] { return t.coordinator_->state() == "ERROR"; }, 10 * kSecond);
       },
       "ERROR", kGeneric + "（確認コード: session.interrupted）", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    startRecording();
    double_.service().clearRequests();
    const std::string previous = sessionID();
    const int starts = capture_.starts;
    capture_.endRun(Kind::workspaceSleep);
    advance(61 * kSecond, 10 * kSecond);
    if (c.expirePrevious) captures_->expireSession(previous);
    capture_.wake();
    c.act(*this);
    ASSERT_TRUE(waitFor([&] {
      return !coordinator_->readmissionPending() && !coordinator_->wakeRecoveryPending() &&
             coordinator_->state() == c.state;
    })) << coordinator_->state()
        << " " << coordinator_->status();
    loop_.drain(50);
    EXPECT_EQ(coordinator_->status(), c.status);
    EXPECT_FALSE(coordinator_->inputRecoveryPending());
    EXPECT_EQ(requests("POST", "/v1/meetings/" + meeting_ + "/capture-sessions").size(),
              static_cast<std::size_t>(c.newSessions));
    EXPECT_EQ(capture_.starts - starts, c.starts - 1);
    if (coordinator_->hasSession() && sessionID() != previous) {
      captures_->endSession(sessionID(), "ENDED");
    }
    if (captures_->session(previous)->value("state", "") == "ACTIVE") {
      captures_->endSession(previous, "ENDED");
    }
    coordinator_->invalidate();
    loop_.drain(50);
  }
}

TEST_F(CaptureResilienceTest, ReadmissionRepliesThatCannotBeUsed) {
  struct Case {
    std::string name;
    // Scripts the first answer to the request that opens the new session.
    std::function<ScriptedReply(const json& previous)> firstReply;
    std::string state;
    std::string status;
    std::size_t opens;
    // The new sessions ended again as unused.
    std::size_t unusedEnded;
    bool lateReply = false;
  };
  const std::string resumed =
      "録音と文字起こしを再開しました。つながっていなかった区間には欠落があります。";
  const std::vector<Case> cases = {
      {"the lapsed session's own id",
       [](const json& previous) { return ScriptedReply::respond(Reply::json(201, previous)); },
       "ERROR", kGeneric + "（確認コード: session.invalidReceipt）", 1, 0},
      {"a new session already ended",
       [](const json& previous) {
         json ended = previous;
         ended["id"] = crypto::UUID::random().lowercaseString();
         ended["state"] = "ENDED_ABNORMAL";
         return ScriptedReply::respond(Reply::json(201, ended));
       },
       "NETWORK_WAIT", resumed, 2, 0},
      {"a reply after the lease term",
       [](const json&) { return ScriptedReply::delayHandler(400ms); }, "NETWORK_WAIT", resumed, 2,
       1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    startRecording();
    double_.service().clearRequests();
    const std::string previous = sessionID();
    const std::string opening = "/v1/meetings/" + meeting_ + "/capture-sessions";
    capture_.endRun(Kind::workspaceSleep);
    advance(61 * kSecond, 10 * kSecond);
    captures_->expireSession(previous);
    script("POST", opening, c.firstReply(*captures_->session(previous)));
    capture_.wake();
    if (c.lateReply) {
      // The lease clock passes the new lease's term while the reply is on
      // its way; the next pass comes 2 s later.
      ASSERT_TRUE(waitFor([&] { return requests("POST", opening).size() == 1; }));
      clock_.advance(61 * kSecond);
      ASSERT_TRUE(waitFor([&] { return requests("POST", "/control").size() == 1; }));
      advance(2 * kSecond, kSecond);
    }
    ASSERT_TRUE(waitFor([&] {
      return !coordinator_->readmissionPending() && !coordinator_->wakeRecoveryPending() &&
             coordinator_->state() == c.state;
    })) << coordinator_->state()
        << " " << coordinator_->status();
    loop_.drain(50);
    EXPECT_EQ(coordinator_->status(), c.status);
    const auto opens = requests("POST", opening);
    ASSERT_EQ(opens.size(), c.opens);
    if (opens.size() == 2) {
      EXPECT_NE(opens[0].header("Idempotency-Key"), opens[1].header("Idempotency-Key"));
    }
    std::size_t unusedEnded = 0;
    for (const auto& control : requests("POST", "/control")) {
      const json body = bodyOf(control);
      if (control.path.find(previous) != std::string::npos) continue;
      if (coordinator_->hasSession() && control.path.find(sessionID()) != std::string::npos) {
        continue;
      }
      ++unusedEnded;
      EXPECT_EQ(body, json({{"expected_session_version", 1},
                            {"expected_capture_state", "RECORDING"},
                            {"action", "END"},
                            {"reason", "USER"},
                            {"input_unconfirmed", true},
                            {"summary_choice", {{"mode", "SKIP"}}}}));
    }
    EXPECT_EQ(unusedEnded, c.unusedEnded);
    if (coordinator_->hasSession() && sessionID() != previous) {
      captures_->endSession(sessionID(), "ENDED");
    }
    coordinator_->invalidate();
    loop_.drain(50);
  }
}

TEST_F(CaptureResilienceTest, RefusedAccessEndsTheCoordinatorWithoutACheckCode) {
  startRecording();
  script("POST", "/v1/capture-sessions/" + sessionID() + "/heartbeat",
         ScriptedReply::respond(Reply::error(403, "MANAGE_FORBIDDEN")));
  advance(10 * kSecond, kSecond);
  ASSERT_TRUE(waitFor([&] { return !coordinator_->valid(); }));
  EXPECT_EQ(coordinator_->state(), "ENDED");
  EXPECT_EQ(coordinator_->status(), "アクセス権が変更されました。音声画面を開き直してください。");
  // Nothing more is asked of the service for the session.
  loop_.drain(100);
  EXPECT_TRUE(requests("POST", "/control").empty());
}

TEST_F(CaptureResilienceTest, ACaptureStartedForAnAbandonedStartIsEnded) {
  capture_.holdStart = true;
  command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(waitFor([&] { return capture_.heldStart.has_value(); }));
  EXPECT_EQ(coordinator_->state(), "STARTING");
  command("END");
  EXPECT_EQ(coordinator_->state(), "ENDED");
  const int invalidations = capture_.invalidations;
  // The driver's start completes after the END: its run is ended at once.
  capture_.heldStart->resolve();
  ASSERT_TRUE(waitFor([&] { return capture_.invalidations == invalidations + 1; }));
  EXPECT_FALSE(capture_.epoch().has_value());
  EXPECT_EQ(coordinator_->state(), "ENDED");
}

}  // namespace capture_resilience_test
}  // namespace norvale
