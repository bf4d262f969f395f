/*
 * Drives the recording coordinator through whole recordings and checks what a user and the service
 * would see: its state, its status line, the states it publishes and the HTTP requests it sends. A
 * command goes from the test into the coordinator, out through the session client to the service
 * double, and the reply comes back while the test iterates the main loop. The double's request
 * log, its scripted replies and the virtual clock are shared by the cases of a table. A case
 * therefore builds a new coordinator with make, clears or counts past earlier requests where it
 * matters, and ends its session on the service before the next start.
 */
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
#include "base/async/TaskScope.h"
#include "base/bridge/AudioCommand.h"
#include "base/log/LogCapture.h"
#include "features/recording/coordinator/APIClientAudioFlowAPI.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorTestFixture.h"
#include "features/recording/coordinator/RecordingSummaryHost.h"
#include "features/recording/panel/rules/AudioPanelState.h"
#include "features/recording/rules/PendingCaptureControl.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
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
#include "service-double/TranscriptRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using servicedouble::Reply;
using servicedouble::ScriptedReply;

constexpr const char* kUser = "5b0e7c1a-2d3f-4a5b-8c6d-7e8f9a0b1c2d";
constexpr const char* kWorkspace = "c0ffee00-1234-4abc-9def-0123456789ab";
constexpr std::uint64_t kSecond = 1'000'000'000;

// A request without a body gives a JSON null instead of a parse error, so a comparison fails
// readably when a body was expected.
json bodyOf(const servicedouble::RecordedRequest& request) {
  return request.body.empty() ? json() : json::parse(request.body);
}

// The coordinator driven as the application drives it: a real session client
// over libsoup on a private main context iterated by the test, against the
// service double on its own thread; a fake capture driver and virtual time.
class RecordingCoordinatorTest : public coordinator_test_fixture::CoordinatorFixture {
 public:
  RecordingCoordinatorTest() {
    captures_ = servicedouble::installCaptureRoutes(double_.service(), accounts_, meetings_);
    // A refresh after the recording reads the summary side as well.
    servicedouble::installSummaryRoutes(double_.service(), accounts_, meetings_);
    // An ended recording reads its transcript and recorded audio again.
    installEndedRecordingRoutes();
    meeting_ = addMeeting();
    // Counts lost connections, as opposed to replies with an error status; the test of a resume
    // with a dropped reply reads it.
    client_->onConnectionFailure = [this](std::exception_ptr) { ++connectionFailures_; };
  }
  // The coordinator belongs to the base fixture, whose members outlive the ones declared here,
  // while its summary host refers to jobs_ in this class. Resetting it here destroys that host
  // before the list it writes to.
  ~RecordingCoordinatorTest() override { coordinator_.reset(); }

  // Builds a coordinator with permissions granted, fake devices and virtual time. Without an
  // argument the admission has no stored preferences. Table tests call it once per case; the
  // meeting, the service double and the capture fake carry over from the case before.
  void make(std::optional<CapturePreferences> preferences = std::nullopt) {
    // The panel of the previous case closes, as the application closes it.
    if (coordinator_) coordinator_->invalidate();
    NativeAudioFlowCoordinator::Environment environment = this->environment();
    grantEverything(environment);
    admission_->preferences = std::move(preferences);
    environment.devices = &devices_;
    useVirtualTime(environment);
    coordinator_ = std::make_unique<NativeAudioFlowCoordinator>(std::move(environment));
    // Every state the coordinator publishes must be one the panel accepts.
    installNote().published = [this](const json& state) {
      EXPECT_NO_THROW(validateAudioPanelState(state)) << state.dump();
      // The cheap facts the menus read agree with the full snapshot.
      const json facts = coordinator_->captureFacts();
      EXPECT_EQ(facts["captureState"], state["captureState"]);
      EXPECT_EQ(facts["active"], state["active"]);
      published_.push_back(state);
    };
    coordinator_->setSummaryHost(std::make_unique<JobLog>(jobs_));
  }

  // The application's side of the summaries, reduced to the jobs handed
  // off; no candidate is written into a note here.
  class JobLog final : public RecordingSummaryHost {
   public:
    // Holds a reference to the fixture's list, so the jobs handed on stay readable from the test
    // after the host has moved into the coordinator.
    explicit JobLog(std::vector<std::string>& jobs) : jobs_(jobs) {}
    void summaryJobStarted(const std::string& job) override { jobs_.push_back(job); }
    Task<void> applyEndSummary(EndSummaryCandidate) override { co_return; }
    void summaryApplied(std::optional<std::int64_t>) override {}

   private:
    std::vector<std::string>& jobs_;
  };

  // True once no operation is in flight, whether it succeeded or failed; tests check the state
  // separately.
  bool settled() { return !coordinator_->busy(); }

  // A running recording of the microphone, DISCARD.
  void startRecording() {
    command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
    // Waiting for either outcome lets a start that fails end the wait at once. The assertion below
    // then reports the coordinator's own status line instead of a bare timeout.
    ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "RECORDING" || settled(); }));
    ASSERT_EQ(coordinator_->state(), "RECORDING") << coordinator_->status();
  }
  // Waits for the state and for the end of the operation together, because the state alone may be
  // reached while requests are still out.
  void runCommand(const std::string& action, const std::string& until) {
    command(action);
    ASSERT_TRUE(waitFor([&] { return settled() && coordinator_->state() == until; }))
        << coordinator_->state() << " " << coordinator_->status();
  }
  // Moves virtual time on; when a heartbeat falls due, lets it go out and
  // its reply be handled.
  void advance(std::uint64_t ns, bool beatDue = true) {
    // Lets work already queued run before the counts are taken and the clock moves, so a heartbeat
    // or publication left from earlier is not mistaken for the one this step causes.
    loop_.drain(50);
    const std::size_t before = requests("/heartbeat").size();
    const std::size_t publications = published_.size();
    clock_.advance(ns);
    // Callers pass false when the step ends short of the interval or no heartbeat is running;
    // waiting for a request that cannot come would only use up the timeout.
    if (beatDue) {
      waitFor([&] { return requests("/heartbeat").size() > before; });
      // An accepted heartbeat publishes; a refused one may not: its reply
      // from the local double takes milliseconds either way.
      loop_.iterateUntil([&] { return published_.size() > publications; }, 300ms);
    }
    loop_.drain(50);
  }
  // Ends the coordinator's session on the service, for the next case.
  void endOnService() {
    // Does nothing when the coordinator holds no session, so a case that failed to start or has
    // already ended can call it as well.
    if (coordinator_ && coordinator_->hasSession()) captures_->endSession(sessionID(), "ENDED");
  }
  // Returns copies of the logged requests whose path ends with the suffix, in the order of the
  // log. The empty default matches every path. A session's own path as suffix leaves out its
  // heartbeats and controls, which have a further segment.
  std::vector<servicedouble::RecordedRequest> requests(const std::string& suffix = "") {
    std::vector<servicedouble::RecordedRequest> matching;
    for (auto& request : double_.service().requests()) {
      if (request.path.ends_with(suffix)) matching.push_back(request);
    }
    return matching;
  }
  // Needs a session: the optional is dereferenced unchecked. Tests that need the id after the end
  // read it beforehand.
  std::string sessionID() const { return (*coordinator_->sessionInfo())["id"]; }

  std::shared_ptr<servicedouble::CaptureStore> captures_;
  int connectionFailures_ = 0;
  std::vector<std::string> jobs_;
};

TEST_F(RecordingCoordinatorTest, ANewCoordinatorIsIdleAndPublishesNothing) {
  make();
  // The first state comes from asking for a snapshot; building the coordinator alone must not push
  // one to the panel.
  EXPECT_TRUE(published_.empty());
  const json state = coordinator_->snapshot();
  EXPECT_EQ(state["epoch"], 1);
  EXPECT_EQ(state["captureState"], "IDLE");
  EXPECT_EQ(state["status"], "収録は開始していません。");
  EXPECT_EQ(state["active"], true);
  EXPECT_EQ(state["captureUnavailableReason"], "録音の利用条件を確認しています。");
  EXPECT_EQ(state["preferredSources"], json({"MIC"}));
  EXPECT_EQ(state["preferredRetention"], "DISCARD");
  EXPECT_EQ(coordinator_->failureStage(), FailureStage::setup);
}

TEST_F(RecordingCoordinatorTest, StartSendsItsRequestsInOrderAndRecords) {
  make();
  startRecording();
  // Taken before any later check can add requests. The indices used below follow this list: 5 is
  // the policy change and 6 the creation of the capture session.
  const auto all = requests();
  std::vector<std::string> lines;
  for (const auto& request : all) lines.push_back(request.method + " " + request.path);
  const std::string meetingPath = "/v1/meetings/" + meeting_;
  // Before the reset the start brings the transcript up to date and looks
  // for the revision an applied summary wrote (none here).
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "GET " + meetingPath + "/audio-readiness", "GET " + meetingPath,
                "GET " + meetingPath + "/transcript", "GET " + meetingPath + "/summary-jobs/latest",
                "GET " + meetingPath, "PATCH " + meetingPath + "/audio-policy",
                "POST " + meetingPath + "/capture-sessions"}));
  // The stored policy was RETAIN: it is changed once, at the meeting's version.
  EXPECT_EQ(bodyOf(all[5]), json({{"expected_version", 1}, {"policy", "DISCARD"}}));
  EXPECT_TRUE(all[5].header("Idempotency-Key").has_value());
  const json create = bodyOf(all[6]);
  EXPECT_EQ(create.size(), 4u);
  // The policy change was sent at version 1 and raised the meeting to 2, so the session must be
  // created against 2. Using the version read earlier would conflict.
  EXPECT_EQ(create["expected_meeting_version"], 2);
  // Sent as a decimal string, not a number. The virtual clock has not moved since the start, so
  // the value can be computed here.
  EXPECT_EQ(create["client_mono_origin_ns"], std::to_string(clock_.now + 123));
  EXPECT_EQ(create["sources"], json({"MIC"}));
  const std::string deviceID = create["device_id"];
  // The device id sent is also the one stored under the key of this client's device scope, which
  // is how a later start can send it again.
  EXPECT_EQ(defaults_.value(NativeAudioFlowCoordinator::deviceIDKey(client_->deviceScopeKey())),
            json(deviceID));
  EXPECT_TRUE(crypto::UUID::isCanonical(deviceID));

  EXPECT_EQ(coordinator_->status(), "収録中です。");
  EXPECT_EQ(coordinator_->failureStage(), FailureStage::recording);
  EXPECT_EQ(coordinator_->lockedRetention(), "DISCARD");
  ASSERT_TRUE(coordinator_->lease());
  // The lease runs 60 seconds from the moment of the start on the virtual clock.
  EXPECT_EQ(coordinator_->lease()->deadlineNS(), clock_.now + 60 * kSecond);
  EXPECT_EQ(capture_.starts, 1);
  EXPECT_EQ(capture_.startedSources, std::set<AudioSource>{AudioSource::microphone});
  EXPECT_EQ(capture_.startedRoute->uid, "built-in-mic");
  ASSERT_EQ(devices_.permissionsAsked.size(), 1u);
  EXPECT_TRUE(coordinator_->heartbeatRunningForTesting());
  // The panel is told at once: no live stream publishes for the start.
  EXPECT_EQ(published_.back()["captureState"], "RECORDING");
  EXPECT_EQ(coordinator_->snapshot()["sources"], json({"MIC"}));
  // The running session's language is the panel's, whichever way its audio
  // goes out (here none), and not the stored preference.
  EXPECT_TRUE(coordinator_->snapshot().contains("activeTranscriptLanguage"));
  EXPECT_FALSE(coordinator_->snapshot().contains("transcriptLanguage"));
}

// A start brings the transcript up to date first: only a denial of the
// transcript stops it.
TEST_F(RecordingCoordinatorTest, AStartsTranscriptReadStopsItOnlyWhenDenied) {
  struct Case {
    int status;
    bool records;
  };
  // Server errors let the start go on without a fresh transcript. 403 and 404 mean the transcript
  // may not be read, and then no capture session is asked for.
  for (const Case& c : {Case{500, true}, Case{503, true}, Case{403, false}, Case{404, false}}) {
    SCOPED_TRACE(c.status);
    make();
    double_.service().clearRequests();
    double_.service().script("GET", "/v1/meetings/" + meeting_ + "/transcript",
                             ScriptedReply{Reply::error(c.status, "REFUSED")});
    // The scripted reply meets the transcript read the start makes before it creates a session.
    // The count of one below shows that a failed read is not repeated.
    command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
    ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "RECORDING" || settled(); }));
    EXPECT_EQ(requests("/transcript").size(), 1u);
    EXPECT_EQ(coordinator_->state() == "RECORDING", c.records) << coordinator_->status();
    EXPECT_EQ(requests("/capture-sessions").size(), c.records ? 1u : 0u);
    endOnService();
  }
}

// A start remembers which enhanced-note revision an applied generated
// summary wrote, only when every record agrees on it.
TEST_F(RecordingCoordinatorTest, AStartCachesTheRevisionTheAppliedSummaryWrote) {
  const std::string job = "0d9a7c2e-5b1f-4c3d-8e7a-6f5b4c3d2e1a";
  const std::string candidate = "7e6d5c4b-3a29-4180-9f7e-6d5c4b3a2918";
  struct Case {
    std::string name;
    std::string jobState;
    std::int64_t current;  // the candidate's; its expected revision is 3
    std::int64_t enhanced;
    std::optional<std::int64_t> cached;
  };
  // Applying a summary should write the revision after the expected one, 3 + 1 = 4. The first case
  // has 4 in both the candidate and the enhanced note, so 4 is remembered. A candidate at 5, or a
  // note already at 6, means something else was written as well, and nothing is remembered.
  const std::vector<Case> cases = {
      {"applied", "APPLIED", 4, 4, 4},
      {"not applied", "AVAILABLE", 4, 4, std::nullopt},
      {"two revisions ahead", "APPLIED", 5, 5, std::nullopt},
      {"the note moved on", "APPLIED", 4, 6, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    const std::string meetingPath = "/v1/meetings/" + meeting_;
    double_.service().script("GET", meetingPath + "/summary-jobs/latest",
                             ScriptedReply{Reply::json(200, {{"job",
                                                              {{"id", job},
                                                               {"meeting_id", meeting_},
                                                               {"state", c.jobState},
                                                               {"candidate_id", candidate}}}})});
    // A job that is not applied has no candidate worth reading; the count further down checks that
    // it is not even asked for.
    if (c.jobState == "APPLIED")
      double_.service().script(
          "GET", "/v1/summary-candidates/" + candidate,
          ScriptedReply{Reply::json(200, {{"id", candidate},
                                          {"job_id", job},
                                          {"meeting_id", meeting_},
                                          {"state", "APPLIED"},
                                          {"expected_note_revision", 3},
                                          {"current_note_revision", c.current}})});
    // The enhanced note is given an answer only where the candidate's revision is one past the
    // expected 3. Its own revision then decides between the first case (4) and the last (6).
    if (c.jobState == "APPLIED" && c.current == 4)
      double_.service().script("GET", meetingPath + "/notes/ENHANCED",
                               ScriptedReply{Reply::json(200, {{"meeting_id", meeting_},
                                                               {"kind", "ENHANCED"},
                                                               {"revision", c.enhanced},
                                                               {"content", json::object()}})});
    startRecording();
    // An empty optional is the expected result where the records disagree; the recording itself
    // starts in all four cases.
    EXPECT_EQ(coordinator_->generatedEnhancedRevisionForTesting(), c.cached);
    EXPECT_EQ(requests("/v1/summary-candidates/" + candidate).size(),
              c.jobState == "APPLIED" ? 1u : 0u);
    endOnService();
    double_.service().clearRequests();
  }
}

TEST_F(RecordingCoordinatorTest, StartsThatDeclineOrFailBeforeCapture) {
  struct Case {
    std::string name;
    json payload;
    std::function<void(RecordingCoordinatorTest&)> arrange;
    std::string state;
    std::string status;
    std::size_t requestCount;
  };
  // A start turned down for a reason known in advance stays IDLE, while a failure ends in ERROR
  // with a code. The request count shows how far it got: 0 when the payload or the microphone is
  // wrong, 1 after the readiness read, 2 after the meeting as well, and 7 when the session request
  // itself is refused. The seven include the policy change, since no earlier case got as far as
  // making it.
  const std::vector<Case> cases = {
      {"duplicate sources",
       {{"sources", {"MIC", "MIC"}}, {"policy", "DISCARD"}},
       {},
       "ERROR",
       "処理を完了できませんでした。収録・再生を停止しました。未送信の内容がある可能性があります。"
       "更新して状態を確認してください。（確認コード: setup.invalidState）",
       0},
      {"not the owner",
       {{"sources", {"MIC"}}, {"policy", "DISCARD"}},
       [](RecordingCoordinatorTest& t) {
         t.captures_->setReadiness(t.meeting_, {{"can_record", false},
                                                {"can_retain", false},
                                                {"recording_reason", "NOT_OWNER"},
                                                {"retention_reason", "RECORDING_UNAVAILABLE"}});
       },
       "IDLE",
       "録音を開始できるのは、このノートの所有者です。",
       1},
      {"retain without storage",
       {{"sources", {"MIC"}}, {"policy", "RETAIN"}},
       [](RecordingCoordinatorTest& t) {
         t.captures_->setReadiness(t.meeting_,
                                   {{"can_record", true},
                                    {"can_retain", false},
                                    {"recording_reason", "READY"},
                                    {"retention_reason", "AUDIO_STORAGE_NOT_CONFIGURED"}});
       },
       "IDLE",
       "音声の保存先設定が完了していないため、保存する録音を開始できません。",
       2},
      {"unplugged microphone",
       {{"sources", {"MIC"}}, {"policy", "DISCARD"}},
       [](RecordingCoordinatorTest& t) { t.capture_.microphones.clear(); },
       "ERROR",
       "使用できるマイクが見つかりません。接続して一覧を更新してください。（確認コード: "
       "device.deviceUnavailable）",
       0},
      // After a crash the service holds the last session until its lease
      // lapses: the user is told when a start can succeed.
      {"a session of the meeting still active",
       {{"sources", {"MIC"}}, {"policy", "DISCARD"}},
       [](RecordingCoordinatorTest& t) {
         t.double_.service().script(
             "POST", "/v1/meetings/" + t.meeting_ + "/capture-sessions",
             ScriptedReply::respond(Reply::error(409, "CAPTURE_ALREADY_ACTIVE")));
       },
       "ERROR",
       "このノートの前回の録音がサーバーでまだ終了していません。前回の録音は最後の通信から1分ほど"
       "で終了します。1分ほど待ってから録音を開始してください。（確認コード: "
       "session.HTTP409.CAPTURE_ALREADY_ACTIVE）",
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The devices and the readiness are put back before a case arranges its own fault, because
    // both outlive the coordinator and the case before may have changed them.
    double_.service().clearRequests();
    capture_.microphones = {"built-in-mic"};
    captures_->setReadiness(meeting_, {{"can_record", true},
                                       {"can_retain", true},
                                       {"recording_reason", "READY"},
                                       {"retention_reason", "READY"}});
    // A case without its own arrangement holds an empty function, and calling that would throw.
    if (c.arrange) c.arrange(*this);
    make();
    command("START", c.payload);
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    EXPECT_EQ(coordinator_->state(), c.state);
    EXPECT_EQ(coordinator_->status(), c.status);
    EXPECT_EQ(requests().size(), c.requestCount);
    // Whatever stopped the start, the capture driver must not have been opened; the count runs
    // over all cases and stays zero.
    EXPECT_EQ(capture_.starts, 0);
  }
}

// The line that asked for a microphone to be connected and the list
// refreshed goes once the list holds one; any other line stays.
TEST_F(RecordingCoordinatorTest, AFoundMicrophoneTakesTheMissingMicrophoneLineAway) {
  capture_.microphones.clear();
  make();
  command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  const std::string missing = coordinator_->status();
  ASSERT_TRUE(missing.starts_with("使用できるマイクが見つかりません。")) << missing;
  // A list that still holds no microphone must leave the line, since its advice still applies.
  coordinator_->microphonesListed(false);
  EXPECT_EQ(coordinator_->status(), missing) << "still none there";
  capture_.microphones = {"usb-mic"};
  coordinator_->microphonesListed(true);
  // The line is cleared to empty, not replaced. The state stays ERROR, because finding a device
  // does not undo the failed start.
  EXPECT_EQ(coordinator_->status(), "");
  EXPECT_EQ(coordinator_->snapshot()["status"], "");
  EXPECT_EQ(coordinator_->state(), "ERROR") << "the start failed all the same";

  // Another failure's line is not the list's to take away.
  capture_.microphones = {"built-in-mic"};
  // Destroyed outright instead of being closed by make, so the second part begins without the
  // first coordinator's failure line.
  coordinator_.reset();
  make();
  command("START", {{"sources", {"MIC", "SYSTEM"}}, {"policy", "RETAIN"}});
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  const std::string storage = coordinator_->status();
  ASSERT_NE(storage.find("storage.spoolFailure"), std::string::npos) << storage;
  coordinator_->microphonesListed(true);
  EXPECT_EQ(coordinator_->status(), storage);
}

// The failure must come before the microphones open. Otherwise audio promised to be kept would be
// captured with nowhere to put it.
TEST_F(RecordingCoordinatorTest, RetainedAudioNeedsTheSpoolAndFailsAtStorage) {
  make();
  command("START", {{"sources", {"MIC", "SYSTEM"}}, {"policy", "RETAIN"}});
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  EXPECT_EQ(coordinator_->state(), "ERROR");
  EXPECT_EQ(coordinator_->status(),
            "音声保存用フォルダーを利用できません。フォルダーの権限設定の確認が必要です。"
            "音声保存は開始していません。（確認コード: storage.spoolFailure）");
  EXPECT_EQ(capture_.starts, 0);
  EXPECT_EQ(requests("/audio-policy").size(), 0u);  // the meeting already keeps audio
}

// The stored value is not a UUID, so the first start makes a new id, sends it and stores it. The
// second start finds a valid one and sends the same, so the service sees one device across
// recordings.
TEST_F(RecordingCoordinatorTest, TwoStartsSendTheSameDeviceAndABadStoredOneIsReplaced) {
  const std::string key = NativeAudioFlowCoordinator::deviceIDKey(client_->deviceScopeKey());
  defaults_.setValue(key, "not-a-uuid");
  make();
  startRecording();
  runCommand("END", "COMPLETED");
  command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "RECORDING"; }));
  const auto creates = requests("/capture-sessions");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(bodyOf(creates[0])["device_id"], bodyOf(creates[1])["device_id"]);
  EXPECT_EQ(defaults_.value(key), bodyOf(creates[0])["device_id"]);
}

TEST_F(RecordingCoordinatorTest, HeartbeatEveryIntervalAlsoWhilePaused) {
  make();
  startRecording();
  // The interval is 10 seconds: nothing may go out at 9, and the next second brings exactly one
  // heartbeat.
  advance(9 * kSecond, false);
  EXPECT_TRUE(requests("/heartbeat").empty());
  advance(1 * kSecond);
  auto beats = requests("/heartbeat");
  ASSERT_EQ(beats.size(), 1u);
  const json body = bodyOf(beats[0]);
  EXPECT_EQ(body.size(), 3u);
  EXPECT_EQ(body["lease_version"], 1);
  EXPECT_EQ(body["heartbeat_seq"], 1);
  // The key in the header and the id in the body must be the same value.
  EXPECT_EQ(beats[0].header("Idempotency-Key"), body["client_request_id"].get<std::string>());
  EXPECT_EQ(coordinator_->lease()->version(), 2);
  // An accepted heartbeat raises the lease version from 1 to 2 and counts the 60 seconds anew from
  // now. The capture driver is given the same deadline, so both sides agree on when the recording
  // has to stop.
  EXPECT_EQ(coordinator_->lease()->deadlineNS(), clock_.now + 60 * kSecond);
  EXPECT_EQ(capture_.leaseDeadlines.back(), coordinator_->lease()->deadlineNS());

  runCommand("PAUSE", "PAUSED");
  // A pause keeps the session and so has to keep its lease. The second heartbeat continues the
  // sequence with 2 and carries the lease version the first one earned.
  advance(10 * kSecond);
  beats = requests("/heartbeat");
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(bodyOf(beats[1])["heartbeat_seq"], 2);
  EXPECT_EQ(bodyOf(beats[1])["lease_version"], 2);
  EXPECT_EQ(coordinator_->state(), "PAUSED");
}

TEST_F(RecordingCoordinatorTest, AHeartbeatThatIsToldToStopEndsTheRecording) {
  make();
  startRecording();
  // The service answers the next heartbeat normally but with the order to stop, so this is no
  // transport failure. The coordinator must treat it like a lapsed lease: close the capture and
  // leave no lease request pending.
  captures_->setHeartbeatAction("STOP");
  advance(10 * kSecond);
  ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "ERROR"; }));
  EXPECT_EQ(
      coordinator_->status(),
      "処理を完了できませんでした。収録・再生を停止しました。未送信の内容がある可能性があります。"
      "更新して状態を確認してください。（確認コード: heartbeat.leaseExpired）");
  EXPECT_EQ(capture_.epoch(), std::nullopt);
  EXPECT_FALSE(coordinator_->lease()->pending());
}

TEST_F(RecordingCoordinatorTest, PauseResumeAndEndExchangeTheirControls) {
  // Must exist before the first stop, because the log lines counted at the end are written while
  // the recording pauses and ends.
  log::LogCaptureForTesting log;
  // The summary the service starts at the end is not this case's subject.
  captures_->setEndSummary("none");
  make();
  startRecording();
  const std::string sid = sessionID();
  runCommand("PAUSE", "PAUSED");
  EXPECT_EQ(coordinator_->status(), "収録を一時停止しています。");
  EXPECT_EQ(capture_.halts, 1);
  EXPECT_EQ(capture_.epoch(), std::nullopt);
  // Time passing during the pause; the elapsed seconds at the end must still be 0.
  clock_.advance(3 * kSecond);
  runCommand("RESUME", "RECORDING");
  EXPECT_EQ(coordinator_->status(), "収録を再開しました。");
  EXPECT_EQ(capture_.starts, 2);
  runCommand("END", "COMPLETED");
  EXPECT_EQ(coordinator_->status(), "収録を終了しました。要約の状態を確認してください。");
  EXPECT_FALSE(coordinator_->hasSession());
  EXPECT_FALSE(coordinator_->pendingCaptureControl());
  EXPECT_FALSE(coordinator_->heartbeatRunningForTesting());

  const auto controls = requests("/control");
  ASSERT_EQ(controls.size(), 3u);
  // Controls carry the version and capture state the coordinator last saw. Each accepted control
  // raises the version by one, so the three go out with 1, 2 and 3.
  EXPECT_EQ(bodyOf(controls[0]), json({{"expected_session_version", 1},
                                       {"expected_capture_state", "RECORDING"},
                                       {"action", "PAUSE"},
                                       {"reason", "USER"}}));
  EXPECT_EQ(bodyOf(controls[1]), json({{"expected_session_version", 2},
                                       {"expected_capture_state", "PAUSED"},
                                       {"action", "RESUME"},
                                       {"reason", "USER"}}));
  EXPECT_EQ(bodyOf(controls[2]),
            json({{"expected_session_version", 3},
                  {"expected_capture_state", "RECORDING"},
                  {"action", "END"},
                  {"reason", "USER"},
                  {"summary_choice", {{"mode", "STANDARD_DEFAULT"}, {"model_id", nullptr}}}}));
  // Each control is preceded by a read of the session.
  EXPECT_EQ(requests("/capture-sessions/" + sid).size(), 3u);
  // Paused for 3 s of the recording's wall time.
  EXPECT_EQ(coordinator_->snapshot()["elapsedSeconds"], 0);
  // Two stops drained the audio, the pause and the end. The resume starts the capture and drains
  // nothing.
  EXPECT_EQ(log.matching("Audio stop drain: elapsed_ms=0 ram_frames=0").size(), 2u);
  EXPECT_EQ(log.matching("Relay input marker confirmed=false server_check=false").size(), 2u);
}

TEST_F(RecordingCoordinatorTest, EndOutcomesBySummaryChoiceAndReply) {
  struct Case {
    std::string name;
    bool nativeStop;
    std::string endSummary;
    std::optional<std::string> abnormal;
    std::optional<json> choice;
    std::string status;
    std::string state;
    std::size_t jobs;
  };
  // A native stop asks for no summary even though the service would dispatch one. A dispatch hands
  // no job on yet, only a reply that already names a job does. An abnormal end reports its code as
  // an error and hands on none.
  const std::vector<Case> cases = {
      {"native stop skips the summary", true, "dispatch", std::nullopt, json{{"mode", "SKIP"}},
       "録音を終了しました。", "COMPLETED", 0},
      {"panel end with a dispatch", false, "dispatch", std::nullopt,
       json{{"mode", "STANDARD_DEFAULT"}, {"model_id", nullptr}},
       "収録は終了しています。要約を準備しています。", "COMPLETED", 0},
      {"panel end with a job", false, "job", std::nullopt,
       json{{"mode", "STANDARD_DEFAULT"}, {"model_id", nullptr}},
       "収録を終了しました。要約の状態を確認してください。", "COMPLETED", 1},
      {"abnormal end", false, "none", "CAPTURE_DRAIN_FAILED",
       json{{"mode", "STANDARD_DEFAULT"}, {"model_id", nullptr}},
       "収録は停止しましたが、受信済み音声の送信を完了できませんでした。保存済みの内容を確認して"
       "ください。（確認コード: CAPTURE_DRAIN_FAILED）",
       "ERROR", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double_.service().clearRequests();
    // The list outlives the coordinator, so it is emptied to count the jobs of this case alone.
    jobs_.clear();
    captures_->setEndSummary(c.endSummary);
    if (c.abnormal) captures_->endNextAbnormally(*c.abnormal);
    make();
    startRecording();
    // The two ways to end send the same control and differ in the summary choice: SKIP from the
    // native stop, the standard default from the panel's command.
    if (c.nativeStop) {
      coordinator_->manualStopRecording();
    } else {
      command("END");
    }
    ASSERT_TRUE(waitFor([&] { return settled() && coordinator_->state() == c.state; }))
        << coordinator_->status();
    EXPECT_EQ(coordinator_->status(), c.status);
    const auto controls = requests("/control");
    ASSERT_EQ(controls.size(), 1u);
    const json body = bodyOf(controls[0]);
    EXPECT_EQ(body.contains("summary_choice"), c.choice.has_value());
    if (c.choice) EXPECT_EQ(body["summary_choice"], *c.choice);
    // The field is left out, not sent as false, when the captured audio was fully accounted for.
    EXPECT_FALSE(body.contains("input_unconfirmed"));
    EXPECT_EQ(jobs_.size(), c.jobs);
  }
}

TEST_F(RecordingCoordinatorTest, AnInterruptedStopSaysSoAndCommitsItsControlBeforeSending) {
  make();
  startRecording();
  // The fake reports that the microphone delivered no data when it is stopped. The pause still
  // goes through, but the service is told the input is unconfirmed and the panel shows a gap in
  // the transcript.
  capture_.interruption = AudioCaptureFailure::Kind::micNoData;
  runCommand("PAUSE", "PAUSED");
  const json body = bodyOf(requests("/control").at(0));
  EXPECT_EQ(body["input_unconfirmed"], true);
  EXPECT_TRUE(coordinator_->captureInputUnconfirmed());
  EXPECT_EQ(coordinator_->status(),
            "一時停止しました。未送信の音声があり、文字起こしに欠落がある可能性があります。");
  EXPECT_EQ(coordinator_->snapshot()["transcriptHasGap"], true);
}

TEST_F(RecordingCoordinatorTest, ARefusedControlKeepsOrDropsItsPendingRecord) {
  struct Case {
    Reply reply;
    bool kept;
  };
  // A record is kept when the service may still apply the control: it says one is pending, or it
  // fails with 503 and the outcome is open. A version conflict or an invalid request is a definite
  // no, so the record is dropped and a new control may be made.
  const std::vector<Case> cases = {
      {Reply::error(409, "CAPTURE_CONTROL_PENDING"), true},
      {Reply::error(409, "VERSION_CONFLICT"), false},
      {Reply::error(400, "INVALID_REQUEST"), false},
      {Reply::error(503, "SERVICE_UNAVAILABLE"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    make();
    startRecording();
    // Scripted after the start, because the path holds the id of the session just created.
    double_.service().script("POST", "/v1/capture-sessions/" + sessionID() + "/control",
                             ScriptedReply::respond(c.reply));
    command("PAUSE");
    // The local capture has stopped in every case, so even a plain refusal ends in ERROR and not
    // back in RECORDING.
    ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "ERROR"; }));
    EXPECT_EQ(coordinator_->pendingCaptureControl().has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(
          coordinator_->status(),
          "収録は停止しましたが、サーバーでの停止確定結果を確認できません。更新して同じ操作の結"
          "果を確認してください。確認できるまで新しい録音や要約は開始しません。（確認コード: "
          "CAPTURE_CONTROL_OUTCOME_UNKNOWN）");
    } else {
      EXPECT_TRUE(coordinator_->status().find("controlWrite.HTTP") != std::string::npos)
          << coordinator_->status();
    }
    endOnService();
  }
}

TEST_F(RecordingCoordinatorTest, AResumeOfUnknownOutcomeIsSentAgainByteForByte) {
  make();
  startRecording();
  runCommand("PAUSE", "PAUSED");
  const std::string path = "/v1/capture-sessions/" + sessionID() + "/control";
  // The service applies the resume and then drops the connection, so the coordinator cannot know
  // whether it took effect. It must keep the control and repeat it unchanged instead of making a
  // new one.
  double_.service().script("POST", path, ScriptedReply::dropAfterHandling());
  command("RESUME");
  ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "ERROR" && settled(); }));
  ASSERT_TRUE(coordinator_->pendingCaptureControl());
  EXPECT_EQ(coordinator_->pendingCaptureControl()->action, "RESUME");
  EXPECT_GE(connectionFailures_, 1);

  // The refresh finds the session active and sends the same control again:
  // the service answers with the outcome of the first.
  runCommand("REFRESH", "ERROR");
  EXPECT_EQ(
      coordinator_->status(),
      "サーバーの再開は確認できました。この端末の収録は停止中です。「再開」を押すとマイクを再開"
      "します。");
  EXPECT_TRUE(coordinator_->pendingResumeConfirmed());
  EXPECT_TRUE(coordinator_->canResumePending());
  EXPECT_EQ(coordinator_->snapshot()["canResume"], true);
  EXPECT_TRUE(coordinator_->heartbeatRunningForTesting());

  runCommand("RESUME", "RECORDING");
  EXPECT_FALSE(coordinator_->pendingCaptureControl());
  const auto controls = requests("/control");
  // Index 0 is the pause, 1 the resume with the lost reply, 2 the refresh's repeat and 3 the
  // user's second RESUME. The last two must match the first resume in body and key, or the service
  // would take them for new controls.
  ASSERT_EQ(controls.size(), 4u);  // PAUSE, then the RESUME three times
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(controls[i].body, controls[1].body);
    EXPECT_EQ(controls[i].header("Idempotency-Key"), controls[1].header("Idempotency-Key"));
  }
  // Version 1 at the start, 2 after the pause and 3 after the resume; a repeat applied as a new
  // control would have raised it further.
  EXPECT_EQ(captures_->session(sessionID())->at("version"), 3);  // applied once
}

TEST_F(RecordingCoordinatorTest, AnEndDuringTheSessionRequestReleasesTheNewSessionOnce) {
  make();
  // The delay holds the session request open, so the END below arrives while the coordinator does
  // not yet know the session's id.
  double_.service().script("POST", "/v1/meetings/" + meeting_ + "/capture-sessions",
                           ScriptedReply::delayHandler(300ms));
  command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "STARTING"; }));
  const std::int64_t epoch = coordinator_->epoch();
  command("END");
  EXPECT_EQ(coordinator_->state(), "ENDED");
  EXPECT_EQ(coordinator_->status(), "収録開始を取り消しました。");
  // The new epoch is what makes the reply to the outstanding request stale: the session it brings
  // is released, not recorded into.
  EXPECT_EQ(coordinator_->epoch(), epoch + 1);
  ASSERT_TRUE(waitFor([&] { return requests("/control").size() == 1; }));
  // The prefix "/v1/capture-sessions/" is 21 characters long and a UUID 36, so this cuts the
  // session id out of the control's path. The coordinator no longer holds the session, so the id
  // cannot be read from it.
  const std::string released = requests("/control")[0].path.substr(21, 36);
  ASSERT_TRUE(waitFor([&] { return captures_->session(released)->at("state") == "ENDED"; }));
  // Leaves time for a second release to show up before the controls are counted again.
  loop_.drain(50);
  const auto controls = requests("/control");
  ASSERT_EQ(controls.size(), 1u);
  const json session = *captures_->session(released);
  // The summary is skipped, since nothing was captured into this session.
  EXPECT_EQ(bodyOf(controls[0]), json({{"expected_session_version", 1},
                                       {"expected_capture_state", "RECORDING"},
                                       {"action", "END"},
                                       {"reason", "USER"},
                                       {"summary_choice", {{"mode", "SKIP"}}}}));
  EXPECT_EQ(session["state"], "ENDED");
  EXPECT_EQ(capture_.starts, 0);
  EXPECT_EQ(coordinator_->state(), "ENDED");
}

TEST_F(RecordingCoordinatorTest, AnEndBeforeAnySessionSendsNothing) {
  make();
  // Holds the permission answer back, which freezes the start at a point where no session has been
  // asked for. There is then nothing on the service to release.
  devices_.holdPermission = true;
  command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(waitFor([&] { return devices_.heldPermission.has_value(); }));
  EXPECT_EQ(coordinator_->state(), "REQUESTING_PERMISSION");
  command("END");
  EXPECT_EQ(coordinator_->state(), "ENDED");
  EXPECT_EQ(coordinator_->status(), "収録開始を取り消しました。");
  // The prompt answers late: the superseded start goes no further.
  devices_.heldPermission->resolve();
  loop_.drain(50);
  EXPECT_TRUE(requests("/control").empty());
  EXPECT_TRUE(requests("/capture-sessions").empty());
  EXPECT_EQ(coordinator_->state(), "ENDED");
  EXPECT_EQ(capture_.starts, 0);
}

TEST_F(RecordingCoordinatorTest, RefreshSettlesAPendingPause) {
  make();
  startRecording();
  const std::string path = "/v1/capture-sessions/" + sessionID() + "/control";
  double_.service().script("POST", path, ScriptedReply::dropAfterHandling());
  command("PAUSE");
  ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "ERROR" && settled(); }));
  ASSERT_TRUE(coordinator_->pendingCaptureControl());
  // The pending control keeps the panel open.
  command("CLOSE");
  EXPECT_TRUE(coordinator_->valid());
  // The service applied the pause although its reply was lost. The refresh repeats the same body
  // and key, learns the outcome and clears the pending control, and the heartbeat goes on for the
  // paused session.
  runCommand("REFRESH", "PAUSED");
  EXPECT_EQ(coordinator_->status(), "収録の一時停止を確認しました。");
  EXPECT_FALSE(coordinator_->pendingCaptureControl());
  EXPECT_TRUE(coordinator_->heartbeatRunningForTesting());
  const auto controls = requests("/control");
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[1].body, controls[0].body);
  EXPECT_EQ(controls[1].header("Idempotency-Key"), controls[0].header("Idempotency-Key"));
}

TEST_F(RecordingCoordinatorTest, RefreshReconcilesAFailedRecordingWithItsEndedSession) {
  struct Case {
    std::string endedAs;
    std::string state;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"ENDED", "COMPLETED", "前回の収録が停止したことを確認しました。"},
      {"ENDED_ABNORMAL", "ERROR",
       "収録は停止しましたが、文字起こしを正常に確定できませんでした。保存済みの内容を確認してくだ"
       "さい。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endedAs);
    make();
    startRecording();
    // The stopped recording's own close-out cannot reach the service: the
    // session is left for the refresh to reconcile.
    const std::string sessionPath = "/v1/capture-sessions/" + sessionID();
    // This single failure is meant for the close-out's read of the session, which follows the stop
    // ordered by the heartbeat.
    double_.service().script("GET", sessionPath,
                             ScriptedReply::respond(Reply::error(503, "SERVICE_UNAVAILABLE", "")));
    captures_->setHeartbeatAction("STOP");
    advance(10 * kSecond);
    ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "ERROR"; }));
    // The close-out has to use up the scripted failure first. If the refresh came earlier, its own
    // read could receive the 503 and the session would stay unreconciled. The id is new in each
    // case, so the count starts from zero.
    ASSERT_TRUE(waitFor([&] { return requests(sessionPath).size() == 1; }));
    loop_.drain(50);
    captures_->setHeartbeatAction("CONTINUE");
    // The session ends behind the coordinator's back, so the refresh can learn of it only by
    // reading. A normal end completes the recording, an abnormal one stays an error, and both drop
    // the session and its lease.
    captures_->endSession(sessionID(), c.endedAs);
    runCommand("REFRESH", c.state);
    EXPECT_EQ(coordinator_->status(), c.status);
    EXPECT_FALSE(coordinator_->hasSession());
    EXPECT_FALSE(coordinator_->lease());
    captures_->setHeartbeatAction("CONTINUE");
  }
}

TEST_F(RecordingCoordinatorTest, ARefreshFailureWhileRecordingLeavesTheRecordingRunning) {
  make();
  startRecording();
  // The refresh's read of the meeting fails while the capture runs. A failed reload must not stop
  // a recording: the state stays, the retry is offered for the details and the capture keeps its
  // epoch.
  double_.service().script("GET", "/v1/meetings/" + meeting_,
                           ScriptedReply::respond(Reply::error(503, "SERVICE_UNAVAILABLE", "")));
  runCommand("REFRESH", "RECORDING");
  EXPECT_EQ(coordinator_->loadRetry(), "DETAILS");
  // Finding the text from the back, but no further than position 0, is a test for the beginning of
  // the line; the rest of it varies with the failure.
  EXPECT_EQ(coordinator_->status().rfind(
                "録音は継続しています。最新の情報を読み込めませんでした。再試行してください。（確認"
                "コード: refreshMeeting.HTTP503",
                0),
            0u)
      << coordinator_->status();
  EXPECT_NE(coordinator_->status().find("（HTTP 503"), std::string::npos);
  EXPECT_TRUE(capture_.epoch());
}

TEST_F(RecordingCoordinatorTest, LosingTheDocumentGrantEndsTheCoordinator) {
  make();
  // The access is replaced by one that names the transcript, playback and raw reads but no
  // document grant. The remaining rights are not enough to keep the panel open.
  meetings_->setAccess(meeting_, kUser,
                       {{"transcript_read", true}, {"audio_play", true}, {"raw_read", true}}, true);
  runCommand("REFRESH", "ENDED");
  EXPECT_FALSE(coordinator_->valid());
  EXPECT_EQ(published_.back()["captureState"], "ENDED");
  EXPECT_EQ(published_.back()["active"], false);
}

TEST_F(RecordingCoordinatorTest, InvalidateEndsForGoodAndDropsLateWork) {
  make();
  startRecording();
  clock_.advance(5 * kSecond);
  coordinator_->invalidate();
  // Counted after the first call, so that the second can be shown to publish nothing.
  const std::size_t publications = published_.size();
  EXPECT_EQ(published_.back()["captureState"], "ENDED");
  EXPECT_EQ(published_.back()["active"], false);
  EXPECT_EQ(published_.back()["elapsedSeconds"], 5);
  EXPECT_EQ(published_.back()["preferredSources"], json::array());
  EXPECT_EQ(capture_.epoch(), std::nullopt);
  coordinator_->invalidate();
  EXPECT_EQ(published_.size(), publications);
  // Past the 10 seconds of a heartbeat: the elapsed time stays at the 5 recorded before the end,
  // and no heartbeat goes out for the closed coordinator.
  clock_.advance(10 * kSecond);
  EXPECT_EQ(coordinator_->snapshot()["elapsedSeconds"], 5);
  loop_.drain(50);
  EXPECT_TRUE(requests("/heartbeat").empty());
  // Commands of any epoch are dropped now.
  command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  EXPECT_EQ(coordinator_->state(), "ENDED");
}

TEST_F(RecordingCoordinatorTest, CommandsOfAnotherEpochOrStateAreDropped) {
  make();
  // A command that names another epoch comes from a panel state that no longer applies. Even CLOSE
  // is dropped, or a late click would close the new state.
  coordinator_->handle(coordinator_->epoch() + 1, "CLOSE", json::object());
  EXPECT_TRUE(coordinator_->valid());
  // None of these fits an idle coordinator. They are dropped without an error and without a
  // publication, which the empty list below shows.
  command("PAUSE");
  command("RESUME");
  command("END");
  EXPECT_TRUE(published_.empty());
  startRecording();
  // A second START while recording must not open another session, so one creation remains in the
  // log.
  command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  command("RESUME");
  EXPECT_EQ(coordinator_->state(), "RECORDING");
  EXPECT_EQ(requests("/capture-sessions").size(), 1u);
  // Closing the panel with no control outcome open ends the coordinator.
  command("CLOSE");
  EXPECT_FALSE(coordinator_->valid());
  EXPECT_EQ(published_.back()["captureState"], "ENDED");
}

TEST_F(RecordingCoordinatorTest, AsThePanelsFlowItRoutesCommandsAndRefusesWhatHasNoOwner) {
  make();
  // The rest of the case calls through the panel's interface where it can, which shows that the
  // panel needs no knowledge of the concrete coordinator.
  AudioPanelFlow& flow = *coordinator_;
  EXPECT_TRUE(flow.canAct());
  admission_->acting = false;
  EXPECT_FALSE(flow.canAct());
  admission_->acting = true;
  // Commands without an owner here change nothing and publish nothing.
  flow.setActiveTranscriptLanguage("en", 1);
  flow.handleTemplateCatalogue(
      AudioCommand{flow.epoch(), "SELECT_SUMMARY_TEMPLATE", json::object()}, [] { return true; });
  EXPECT_TRUE(published_.empty());
  EXPECT_TRUE(requests().empty());
  // Stopping playback publishes the idle playback even when nothing played.
  flow.stopPlayback();
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_.back()["transcriptPlayback"]["phase"], "IDLE");
  EXPECT_TRUE(requests().empty());

  flow.handle(
      AudioCommand{flow.epoch(), "START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}}},
      std::nullopt, [] { return true; }, false);
  ASSERT_TRUE(waitFor([&] { return flow.state() == "RECORDING" || settled(); }));
  EXPECT_EQ(flow.state(), "RECORDING");
  EXPECT_TRUE(flow.hasSessionInfo());
  EXPECT_FALSE(flow.transcriptDraftOpen());
  EXPECT_EQ(flow.recordingSnapshot(), coordinator_->recordingControls().json());
  EXPECT_EQ(flow.recordingSnapshot()["canEnd"], true);

  // The summary details re-read the meeting and its readiness; a readiness
  // that turned unusable shows.
  captures_->setReadiness(meeting_, {{"can_record", false},
                                     {"can_retain", false},
                                     {"recording_reason", "NOT_OWNER"},
                                     {"retention_reason", "RECORDING_UNAVAILABLE"}});
  const std::size_t before = requests().size();
  flow.refreshSummaryDetails();
  ASSERT_TRUE(waitFor(
      [&] { return coordinator_->readiness() && !coordinator_->readiness()->canRecord(); }));
  std::vector<std::string> lines;
  for (const auto& request : requests()) {
    // Heartbeats are left out, because one falling between the two reads would break the
    // comparison of the last two lines.
    if (!request.path.ends_with("/heartbeat")) lines.push_back(request.method + " " + request.path);
  }
  const std::string meetingPath = "/v1/meetings/" + meeting_;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_GE(requests().size(), before + 2);
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - 2, lines.end()),
      (std::vector<std::string>{"GET " + meetingPath, "GET " + meetingPath + "/audio-readiness"}));
  // The readiness is stored before its publication is certain to have run; draining lets the last
  // published state carry the new reason.
  loop_.drain(50);
  EXPECT_EQ(published_.back()["captureUnavailableReason"],
            "録音を開始できるのは、このノートの所有者です。");
  // Losing the right to start does not end a recording that is already running.
  EXPECT_EQ(flow.state(), "RECORDING");
  endOnService();
}

TEST_F(RecordingCoordinatorTest, RequestAddsTheQueryItemsItsPathNeeds) {
  make();
  struct Case {
    std::string path;
    std::optional<AudioFlowAPI::Query> query;
    std::optional<std::string> rawQuery;
  };
  // Without a query the coordinator adds what the path needs, the limit for a transcript and the
  // workspace for models and preferences. An empty query given on purpose means none and is sent
  // as such. The path with a further segment shows that the match is on the whole path and not on
  // its beginning.
  const std::vector<Case> cases = {
      {"/v1/meetings/" + meeting_ + "/transcript", std::nullopt, "limit=200"},
      {"/v1/meetings/" + meeting_ + "/transcript", AudioFlowAPI::Query{}, std::nullopt},
      {"/v1/ai/summary-models", std::nullopt, std::string("workspace_id=") + kWorkspace},
      {"/v1/users/me/summary-preferences", std::nullopt, std::string("workspace_id=") + kWorkspace},
      {"/v1/ai/summary-models/x", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    double_.service().clearRequests();
    // Only what was sent matters here, not how the double answers it.
    try {
      loop_.run(executor_,
                coordinator_->request(c.path, "GET", std::nullopt, std::nullopt, c.query,
                                      coordinator_->epoch()),
                10s);
    } catch (const HTTPFailure&) {
    }
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rawQuery, c.rawQuery);
  }
}

TEST_F(RecordingCoordinatorTest, ARequestRefusesAStaleEpochAndDropsALateReply) {
  make();
  const std::string path = "/v1/meetings/" + meeting_;
  // An epoch that is not the current one is refused before anything is sent; the empty request log
  // below proves it.
  try {
    loop_.run(executor_,
              coordinator_->request(path, "GET", std::nullopt, std::nullopt, std::nullopt,
                                    coordinator_->epoch() + 1),
              10s);
    ADD_FAILURE();
  } catch (const AudioCaptureFailure& failure) {
    EXPECT_EQ(failure.kind(), AudioCaptureFailure::Kind::staleEpoch);
  }
  EXPECT_TRUE(requests().empty());
  // The delay leaves room to invalidate the coordinator while the request is on its way.
  double_.service().script("GET", path, ScriptedReply::delayHandler(200ms));
  auto late = coordinator_->request(path, "GET", std::nullopt, std::nullopt, std::nullopt,
                                    coordinator_->epoch());
  TaskScope scope(executor_);
  std::optional<AudioCaptureFailure::Kind> outcome;
  // The task and the result go in as parameters because the lambda is a temporary. Captures would
  // live in the closure, which is gone by the time the coroutine resumes, while parameters are
  // kept in the coroutine's frame.
  scope.spawn([](Task<json> task, std::optional<AudioCaptureFailure::Kind>& out) -> Task<void> {
    try {
      co_await std::move(task);
    } catch (const AudioCaptureFailure& failure) {
      out = failure.kind();
    }
  }(std::move(late), outcome));
  // Invalidated only once the request has reached the service. Earlier, the refusal could come
  // from the check before sending and the late reply would go untested.
  ASSERT_TRUE(waitFor([&] { return requests().size() == 1; }));
  coordinator_->invalidate();
  ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome, AudioCaptureFailure::Kind::staleEpoch);
}

TEST_F(RecordingCoordinatorTest, HeartbeatFailuresByKind) {
  struct Case {
    std::string name;
    std::vector<ScriptedReply> script;
    std::string state;
    std::optional<std::string> code;
    std::size_t heartbeats;
    bool sessionRead;
  };
  // Three kinds of failure: 503 is repeated and the recording waits for the network; a lease
  // conflict is settled by reading the session and recording goes on; an expired capture stops it.
  // The number of heartbeats and the read of the session tell the three apart.
  const std::vector<Case> cases = {
      // Shown as waiting for the network meanwhile; only a live stream
      // (none here) brings the state back once the heartbeat is accepted.
      {"a transient failure is repeated with the same key",
       {ScriptedReply::respond(Reply::error(503, "SERVICE_UNAVAILABLE"))},
       "NETWORK_WAIT",
       std::nullopt,
       2,
       false},
      {"a lease conflict re-reads the session",
       {ScriptedReply::respond(Reply::error(409, "LEASE_CONFLICT"))},
       "RECORDING",
       std::nullopt,
       1,
       true},
      // The stopped recording's close-out reads the session to end it.
      {"an expired capture ends the recording",
       {ScriptedReply::respond(Reply::error(409, "CAPTURE_EXPIRED"))},
       "ERROR",
       "heartbeat.HTTP409.CAPTURE_EXPIRED",
       1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    startRecording();
    // Cleared after the start, so the counts below cover the heartbeat and what follows from it
    // and not the start's own requests.
    double_.service().clearRequests();
    const std::string sid = sessionID();
    const std::string path = "/v1/capture-sessions/" + sid + "/heartbeat";
    for (const ScriptedReply& reply : c.script) double_.service().script("POST", path, reply);
    advance(10 * kSecond);
    // The repeat waits half a second.
    advance(kSecond / 2, c.heartbeats > 1);
    ASSERT_TRUE(waitFor([&] { return coordinator_->state() == c.state; }));
    // The state turns to ERROR before the close-out has finished. Waiting until the session is
    // dropped makes sure its read is in the log when it is counted.
    if (c.state == "ERROR") ASSERT_TRUE(waitFor([&] { return !coordinator_->hasSession(); }));
    const auto beats = requests("/heartbeat");
    ASSERT_EQ(beats.size(), c.heartbeats);
    // A repeat must be the same request in body and key, so that the service can recognise a
    // heartbeat it had already taken.
    for (const auto& beat : beats) {
      EXPECT_EQ(beat.body, beats[0].body);
      EXPECT_EQ(beat.header("Idempotency-Key"), beats[0].header("Idempotency-Key"));
    }
    EXPECT_EQ(requests("/capture-sessions/" + sid).size(), c.sessionRead ? 1u : 0u);
    if (c.code) {
      EXPECT_NE(coordinator_->status().find(*c.code), std::string::npos) << coordinator_->status();
    } else {
      EXPECT_TRUE(coordinator_->heartbeatRunningForTesting());
    }
    endOnService();
  }
}

TEST_F(RecordingCoordinatorTest, PreferencesChangedDuringThePermissionPromptStopTheStart) {
  make(CapturePreferences::unconfigured());
  devices_.holdPermission = true;
  command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(waitFor([&] { return devices_.heldPermission.has_value(); }));
  // Changed while the user looks at the permission prompt. The start compares the preferences
  // after the answer, finds them different from those it began with and stops, instead of
  // recording under a policy the user has just replaced.
  admission_->preferences->policy = "RETAIN";
  devices_.heldPermission->resolve();
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  EXPECT_EQ(coordinator_->state(), "ERROR");
  EXPECT_EQ(
      coordinator_->status(),
      "録音設定が変更されました。設定を確認して、もう一度録音を開始してください。（確認コード: "
      "permission.unexpected）");
  EXPECT_TRUE(requests("/capture-sessions").empty());
}

TEST_F(RecordingCoordinatorTest, ALockedPolicyRefusesAStartWithAnother) {
  // The last argument locks the policy on the service. The start asks for the other one, which
  // cannot be set any more, so it is declined in IDLE without sending a policy change.
  meetings_->setAudioPolicy(meeting_, "RETAIN", true);
  make();
  command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  EXPECT_EQ(coordinator_->state(), "IDLE");
  EXPECT_EQ(coordinator_->status(),
            "このノートの音声保存方針は初回収録時に固定されています。異なる保存方針を使うには新しい"
            "ノートを作成してください。（確認コード: policy.LOCKED）");
  EXPECT_EQ(coordinator_->snapshot()["lockedRetention"], "RETAIN");
  EXPECT_TRUE(requests("/audio-policy").empty());
}

// The meeting's locked policy is read only by one of its two names: any other
// spelling refuses the start before the policy is set or a capture session
// is asked for.
TEST_F(RecordingCoordinatorTest, TheMeetingsLockedPolicyIsReadOnlyByItsName) {
  struct Case {
    const char* name;
    std::string policy;
    std::optional<std::string> locked;
  };
  const std::vector<Case> cases = {
      {"its name", "RETAIN", "RETAIN"},
      {"in lower case", "retain", std::nullopt},
      {"an unknown name", "KEEP", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    meetings_->setAudioPolicy(meeting_, c.policy, true);
    make();
    // The request log is not cleared between the cases, so the number before the start is kept to
    // show that this start adds none.
    const std::size_t sessionsBefore = requests("/capture-sessions").size();
    command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    EXPECT_EQ(coordinator_->lockedRetention(), c.locked);
    EXPECT_EQ(requests("/capture-sessions").size(), sessionsBefore);
    EXPECT_TRUE(requests("/audio-policy").empty());
    // A policy that can be read is refused as locked. One that cannot be read is an invalid state,
    // since the coordinator must not guess what the meeting holds.
    const std::string code = c.locked ? "policy.LOCKED" : "policy.invalidState";
    EXPECT_NE(coordinator_->status().find(code), std::string::npos) << coordinator_->status();
  }
}

TEST_F(RecordingCoordinatorTest, TheTitleAutosaveWaitsForTheSessionReplyOnly) {
  make();
  int suspensions = 0;
  std::vector<std::size_t> resumedAfterCreates;
  // The note hands back a function that lets the autosave go on. That function records how many
  // session requests the service had seen when it was called; one entry with the value 1 means it
  // ran once, and not before the session request was made.
  note_->suspendTitle = [&]() -> Task<std::optional<std::function<void()>>> {
    ++suspensions;
    co_return std::function<void()>(
        [&] { resumedAfterCreates.push_back(requests("/capture-sessions").size()); });
  };
  startRecording();
  EXPECT_EQ(suspensions, 1);
  EXPECT_EQ(resumedAfterCreates, std::vector<std::size_t>{1});
}

TEST_F(RecordingCoordinatorTest, FramesLeftInTheBufferMakeTheStopUnconfirmed) {
  log::LogCaptureForTesting log;
  make();
  startRecording();
  // Leaves one captured frame in the buffer with nothing to send it on. At the stop it is counted
  // as ram_frames=1, which marks the input as unconfirmed.
  capture_.captureFrame(clock_.now);
  runCommand("END", "COMPLETED");
  const json body = bodyOf(requests("/control").at(0));
  EXPECT_EQ(body["input_unconfirmed"], true);
  EXPECT_EQ(coordinator_->status(),
            "収録は終了していますが、未確定の音声があるため、要約は自動生成していません。保存済みの"
            "内容を確認してください。");
  // The space after the 1 is part of the match, so a count of 10 or more would not pass for 1.
  EXPECT_EQ(log.matching("Audio stop drain: elapsed_ms=0 ram_frames=1 ").size(), 1u);
  // The service was told: no summary job is handed on for such an end.
  EXPECT_TRUE(jobs_.empty());
}

TEST_F(RecordingCoordinatorTest, LiveMicrophoneSwitchOutcomes) {
  struct Case {
    std::string name;
    std::optional<LiveMicrophoneChange> outcome;
    bool overtaken;
    bool success;
    std::string message;
    bool micUnavailable;
  };
  // The driver's outcome decides the message. A missing outcome stands for a switch that failed
  // with an error. In the last case the driver reports success, but a stop came in between, so the
  // change is reported as not applied. Only the lost microphone leaves a gap in the transcript.
  const std::vector<Case> cases = {
      {"switched", LiveMicrophoneChange::switched, false, true,
       "マイクを切り替えました。録音は継続中です。", false},
      {"kept the previous", LiveMicrophoneChange::revertedToPrevious, false, false,
       "マイクを切り替えられませんでした。元のマイクで録音を続けています。", false},
      {"lost", LiveMicrophoneChange::unavailable, false, false,
       "マイク音声を収録できません。接続を確認し、マイクを選び直してください。", true},
      {"the switch failed", std::nullopt, false, false,
       "マイクを切り替えられませんでした。接続を確認して、選び直してください。", false},
      {"overtaken by a stop", LiveMicrophoneChange::switched, true, false,
       "現在の録音には反映されませんでした。", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.microphones = {"built-in-mic", "usb-mic"};
    capture_.switchOutcome = c.outcome;
    // Makes the fake end its capture while the switch is under way, as a stop at that moment
    // would.
    capture_.invalidateDuringSwitch = c.overtaken;
    make();
    startRecording();
    std::vector<std::pair<bool, std::string>> heard;
    const CapturePreferences usb =
        CapturePreferences::unconfigured().selectingMicrophone("DEVICE", "usb-mic");
    ASSERT_TRUE(coordinator_->applyLiveMicrophone(
        usb, [&](bool ok, std::string message) { heard.emplace_back(ok, message); }));
    ASSERT_TRUE(waitFor([&] { return !heard.empty(); }));
    // Time for a second call of the completion to show up; it must be called exactly once.
    loop_.drain(20);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], std::make_pair(c.success, c.message));
    EXPECT_EQ(capture_.switchedTo.back().uid, "usb-mic");
    EXPECT_EQ(coordinator_->snapshot()["transcriptHasGap"], c.micUnavailable);
    if (c.micUnavailable) {
      EXPECT_EQ(coordinator_->recordingControls().status,
                "マイク音声が途切れています。接続を確認するか、使用するマイクを選び直してください。"
                "（確認コード: recording.deviceUnavailable）");
    }
    // Reset because the fake is shared, so the next case and the part after the loop start from a
    // capture that stays valid.
    capture_.invalidateDuringSwitch = false;
    endOnService();
  }
  // Not admitted while paused: no completion.
  capture_.switchOutcome = LiveMicrophoneChange::switched;
  make();
  startRecording();
  runCommand("PAUSE", "PAUSED");
  // The false result is the whole answer: the completion must not be called as well, so calling it
  // fails the test.
  EXPECT_FALSE(coordinator_->applyLiveMicrophone(CapturePreferences::unconfigured(),
                                                 [](bool, std::string) { ADD_FAILURE(); }));
}

TEST_F(RecordingCoordinatorTest, StartUsingPreferencesSendsTheStoredChoice) {
  CapturePreferences stored = CapturePreferences::unconfigured();
  stored.sources = {AudioSource::system, AudioSource::microphone};
  // No policy is stored, and the recording started below then runs with DISCARD.
  stored.policy.reset();
  make(stored);
  coordinator_->startUsingPreferences([] { return true; });
  ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "RECORDING"; }));
  EXPECT_EQ(bodyOf(requests("/capture-sessions").at(0))["sources"], json({"SYSTEM", "MIC"}));
  EXPECT_EQ(coordinator_->snapshot()["retention"], "DISCARD");
  // A superseded start goes no further than its first check.
  const std::string ended = sessionID();
  runCommand("END", "COMPLETED");
  double_.service().clearRequests();
  // The caller's check is false from the beginning, so the start is called off before it sends a
  // request. It ends as cancelled and not as failed.
  coordinator_->startUsingPreferences([] { return false; });
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  // Called off, not failed: no diagnostic. The ended recording's last
  // reads may still come; the start itself sends nothing.
  EXPECT_EQ(coordinator_->state(), "ENDED");
  EXPECT_EQ(coordinator_->status(), "収録開始を取り消しました。");
  loop_.drain(50);
  // Tolerates reads of the ended session and nothing else: a request for readiness, the meeting or
  // a new session would mean the withdrawn start went on.
  for (const auto& request : requests())
    EXPECT_TRUE(request.method == "GET" && request.path == "/v1/capture-sessions/" + ended)
        << request.method << " " << request.path;
}

// The start's caller stops wanting it while the capture session is being
// opened (a click on the page during a meeting offer's start): the session
// is released and the start ends as one called off, not as a failure.
TEST_F(RecordingCoordinatorTest, AStartWithdrawnDuringTheSessionRequestEndsAsCalledOff) {
  make();
  // Long enough for the test to withdraw it while the request waits, even
  // on a busy machine.
  double_.service().script("POST", "/v1/meetings/" + meeting_ + "/capture-sessions",
                           ScriptedReply::delayHandler(2s));
  bool wanted = true;
  coordinator_->startUsingPreferences([&] { return wanted; });
  ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "STARTING"; }));
  // The start is not told of this. It has to ask the caller's check again when the session reply
  // arrives, find it false and release the session it has just been given.
  wanted = false;
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  EXPECT_EQ(coordinator_->state(), "ENDED");
  EXPECT_EQ(coordinator_->status(), "収録開始を取り消しました。");
  // A confirmation code marks a failure, and a withdrawn start must not look like one.
  EXPECT_EQ(coordinator_->status().find("確認コード"), std::string::npos);
  ASSERT_TRUE(waitFor([&] { return requests("/control").size() == 1; }));
  const std::string released = requests("/control")[0].path.substr(21, 36);
  ASSERT_TRUE(waitFor([&] { return captures_->session(released)->at("state") == "ENDED"; }));
  EXPECT_EQ(capture_.starts, 0);
}

TEST_F(RecordingCoordinatorTest, RefreshSettlesPendingControlsByTheSessionsRecord) {
  struct Case {
    std::string name;
    std::string action;
    bool replayCurrentSession;  // the resend is answered with the session as it stands
    std::string state;
    std::string status;
    bool stillPending;
  };
  // In the first case the service refused the pause with 503 and still shows the session as
  // recording when asked again, so the outcome stays open. In the second it applied the end and
  // only the reply was lost, so reading the ended session is enough to settle it.
  const std::vector<Case> cases = {
      {"a pause the service has not applied yet", "PAUSE", true, "ERROR",
       "前回の停止結果はまだ確定していません。同じ操作の結果確認を続けてください。（確認コード: "
       "CAPTURE_CONTROL_PENDING）",
       true},
      {"an end the service applied, without a summary", "STOP", false, "COMPLETED",
       "前回の収録が停止したことを確認しました。", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    startRecording();
    const std::string sid = sessionID();
    const std::string path = "/v1/capture-sessions/" + sid + "/control";
    double_.service().clearRequests();
    if (c.replayCurrentSession) {
      double_.service().script("POST", path,
                               ScriptedReply::respond(Reply::error(503, "SERVICE_UNAVAILABLE")));
      // The body is taken now, before the pause, so the repeat is answered with the session still
      // recording at its old version.
      double_.service().script("POST", path,
                               ScriptedReply::respond(Reply::json(200, *captures_->session(sid))));
    } else {
      // The service carries out the end and then drops the connection, which leaves the
      // coordinator with a pending control for a session that is already over.
      double_.service().script("POST", path, ScriptedReply::dropAfterHandling());
    }
    if (c.action == "STOP") {
      coordinator_->manualStopRecording();
    } else {
      command(c.action);
    }
    ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "ERROR" && settled(); }));
    ASSERT_TRUE(coordinator_->pendingCaptureControl());
    command("REFRESH");
    ASSERT_TRUE(waitFor([&] { return settled() && coordinator_->state() == c.state; }))
        << coordinator_->status();
    EXPECT_EQ(coordinator_->status(), c.status);
    EXPECT_EQ(coordinator_->pendingCaptureControl().has_value(), c.stillPending);
    // An active session gets the same control again; an ended one is read only.
    EXPECT_EQ(requests("/control").size(), c.replayCurrentSession ? 2u : 1u);
    if (!c.stillPending) {
      EXPECT_FALSE(coordinator_->hasSession());
      EXPECT_FALSE(coordinator_->heartbeatRunningForTesting());
      // The stop asked for no summary, so settling it by a refresh must not hand on a job either.
      EXPECT_TRUE(jobs_.empty());
    }
    endOnService();
  }
}

TEST_F(RecordingCoordinatorTest, TheRecordingClockStopsWhilePausedAndAfterTheEnd) {
  make();
  startRecording();
  EXPECT_EQ(coordinator_->runningRecordingClock()->seconds, 0);
  advance(5 * kSecond, false);
  EXPECT_EQ(coordinator_->runningRecordingClock()->seconds, 5);
  runCommand("PAUSE", "PAUSED");
  // There is no running clock during a pause, while the snapshot still shows the seconds reached
  // so far.
  EXPECT_FALSE(coordinator_->runningRecordingClock());
  advance(10 * kSecond);  // with the heartbeat of the paused recording
  EXPECT_EQ(coordinator_->snapshot()["elapsedSeconds"], 5);
  RecordingControlsSnapshot controls = coordinator_->recordingControls();
  EXPECT_TRUE(controls.canResume && controls.canEnd && !controls.canPause && !controls.canStart);
  runCommand("RESUME", "RECORDING");
  advance(3 * kSecond, false);
  // 5 seconds before the pause and 3 after it; the 10 in between do not count. The end then
  // freezes the value at 8, whatever time passes later.
  EXPECT_EQ(coordinator_->snapshot()["elapsedSeconds"], 8);
  controls = coordinator_->recordingControls();
  // Pause and resume exclude each other: the controls offer the one that fits the capture state,
  // and END in both. After the end, only a start is offered among the actions checked.
  EXPECT_TRUE(controls.canPause && controls.canEnd && !controls.canResume && !controls.canStart);
  EXPECT_EQ(controls.json()["notes"]["phase"], "HIDDEN");
  runCommand("END", "COMPLETED");
  advance(30 * kSecond, false);
  EXPECT_EQ(coordinator_->snapshot()["elapsedSeconds"], 8);
  controls = coordinator_->recordingControls();
  EXPECT_TRUE(controls.canStart && !controls.canEnd);
  EXPECT_EQ(controls.captureState, "COMPLETED");
}

TEST_F(RecordingCoordinatorTest, ARefreshRefusedForAccessEndsTheCoordinator) {
  make();
  startRecording();
  // The meeting answers 404 from here on. Unlike the 503 of a failed reload, which leaves a
  // recording running, this counts as lost access: the capture is stopped and the coordinator ends
  // for good.
  meetings_->deny(meeting_, 404, "NOT_FOUND");
  command("REFRESH");
  ASSERT_TRUE(waitFor([&] { return !coordinator_->valid(); }));
  EXPECT_EQ(coordinator_->state(), "ENDED");
  EXPECT_EQ(coordinator_->status(), "アクセス権が変更されました。音声画面を開き直してください。");
  EXPECT_EQ(capture_.epoch(), std::nullopt);
  EXPECT_EQ(published_.back()["active"], false);
}

TEST_F(RecordingCoordinatorTest, TheSessionItHoldsIsProtectedFromTheSpoolSweeper) {
  make();
  EXPECT_TRUE(coordinator_->protectedSpoolSessionIDs().empty());
  startRecording();
  // Parsed and written again in lower case, because the protected ids are given in that form. An
  // id in another spelling would not match, and a sweeper comparing plain strings could miss the
  // live session.
  const auto id = crypto::UUID::parse(sessionID());
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(coordinator_->protectedSpoolSessionIDs(), std::set<std::string>{id->lowercaseString()});
}

}  // namespace
}  // namespace norvale
