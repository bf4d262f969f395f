/*
 * Starts and stops a recording on a live coordinator, then checks what the reads after the end
 * leave behind: transcript rows, assets, status line, retry offer and validity. The tests share
 * one path: make() builds the coordinator with the chosen access, startRecording() brings it to
 * RECORDING, replies are scripted, and manualStopRecording() sets off the end and its reads.
 * Request log and scripts live in the shared service double. Starting reads the transcript too, so
 * a script or a cleared log belongs between the start and the step under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "features/recording/coordinator/APIClientAudioFlowAPI.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorTestFixture.h"
#include "features/recording/panel/rules/AudioPanelState.h"
#include "features/session/client/APIClient.h"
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
namespace postendtest {

using namespace std::chrono_literals;
using json = nlohmann::json;
using servicedouble::Reply;
using servicedouble::ScriptedReply;
using servicedouble::TranscriptStore;

// The user whose rights on the meeting the two tests without access replace through setAccess().
constexpr const char* kPostEndUser = "5b0e7c1a-2d3f-4a5b-8c6d-7e8f9a0b1c2d";

// Must match the text in terminalProjectionFailure character for character. It stops inside the
// open bracket: an expectation adds the stage, a dot, the diagnostic and the closing bracket, as
// in "postEndTranscript.HTTP503）".
const std::string kRetryLine =
    "収録は停止していますが、結果の表示を読み込めませんでした。再試行してください。（確認コード: ";

// What an ended recording shows: after the end (and after a refresh that
// confirms a lost end) the coordinator reads the final transcript again; a
// failed read is reported without undoing the end. Real session client over
// libsoup against the double on its own thread, fake capture, the heartbeat
// never falls due (its sleep is never woken).
class PostEndReloadTest : public coordinator_test_fixture::CoordinatorFixture {
 public:
  PostEndReloadTest() {
    captures_ = servicedouble::installCaptureRoutes(double_.service(), accounts_, meetings_);
    // The meeting's transcript and its one recorded asset (a tone).
    transcripts_ = installEndedRecordingRoutes();
    // A refresh after the recording reads the summary side as well.
    servicedouble::installSummaryRoutes(double_.service(), accounts_, meetings_);
    meeting_ = addMeeting();
    // utterances(0, 3) gives the three rows that the tests expect from transcriptRows().
    transcripts_->setTranscript(meeting_, 4, TranscriptStore::utterances(0, 3));
  }
  // Runs before the base fixture's members are destroyed, so the coordinator is gone before the
  // devices it holds a pointer to.
  ~PostEndReloadTest() override { coordinator_.reset(); }

  // The flags set what the coordinator believes it may read. The service keeps its own rights, so
  // a test that withholds access changes both, here and with setAccess().
  void make(bool transcriptAccess = true, bool playbackAccess = true) {
    // Table tests call this once per case. The new coordinator is built before the assignment
    // below destroys the old one, so the old one is invalidated first and does not act beside its
    // successor.
    if (coordinator_) coordinator_->invalidate();
    NativeAudioFlowCoordinator::Environment environment = this->environment();
    environment.initialAccess.transcript = transcriptAccess;
    environment.initialAccess.playback = playbackAccess;
    environment.initialAccess.raw = environment.initialAccess.edit =
        environment.initialAccess.manage = true;
    environment.devices = &devices_;
    // 5'000'000'000'000 ns is 5000 s, the same figure the two date functions return. The four
    // clocks agree and stand still, so no outcome depends on how long a test takes.
    environment.nowNS = [] { return std::uint64_t{5'000'000'000'000}; };
    environment.leaseNowNS = [] { return std::uint64_t{5'000'000'000'000}; };
    environment.nowDate = [] { return 5000.0; };
    environment.spoolNow = [] { return 5000.0; };
    // The completion is ignored and the returned function is empty, so a coroutine awaiting this
    // sleep stays suspended.
    environment.sleep = [](std::uint64_t) -> Task<void> {
      co_await CompletionAwaiter<void>(
          [](Completion<void>, const TaskContext&) { return std::function<void()>{}; });
    };
    coordinator_ = std::make_unique<NativeAudioFlowCoordinator>(std::move(environment));
    keepValidPublications();
  }

  // Also stops waiting once the coordinator is idle, so a failed start reaches the second
  // assertion and prints its status instead of running into the time limit. Returns void because a
  // failing ASSERT expands to a plain return.
  void startRecording() {
    command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
    ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "RECORDING" || settled(); }));
    ASSERT_EQ(coordinator_->state(), "RECORDING") << coordinator_->status();
  }
  // Idle, not successful: callers pair it with the state they expect.
  bool settled() { return !coordinator_->busy(); }
  // Counts by path ending, whatever the method or meeting, since the log was last cleared.
  std::size_t transcriptReads() {
    std::size_t reads = 0;
    for (const auto& request : double_.service().requests())
      if (request.path.ends_with("/transcript")) ++reads;
    return reads;
  }
  std::string transcriptPath() const { return "/v1/meetings/" + meeting_ + "/transcript"; }
  std::size_t assetReads() {
    std::size_t reads = 0;
    for (const auto& request : double_.service().requests())
      if (request.path.ends_with("/audio-assets")) ++reads;
    return reads;
  }
  std::string assetsPath() const { return "/v1/meetings/" + meeting_ + "/audio-assets"; }
  // Dereferences the session, so it needs one that is still open: call it after startRecording()
  // and before the stop.
  std::string sessionID() const { return (*coordinator_->sessionInfo())["id"]; }

  std::shared_ptr<servicedouble::CaptureStore> captures_;
  std::shared_ptr<TranscriptStore> transcripts_;
};

// Follows one failed read through terminalProjectionFailure. A 503 arrives wrapped with the stage
// postEndTranscript; it is not 401, 403 or 404 and not a stale epoch, so the coordinator stays
// valid and the status gets the stage and HTTP503. Being retryable, it also sets loadRetry to
// DETAILS, which 402 and 410 do not. A 403 goes to fail() instead and leaves the coordinator
// invalid.
TEST_F(PostEndReloadTest, AnEndedRecordingReadsItsTranscriptAndReportsAFailedRead) {
  struct Case {
    std::string name;
    std::vector<ScriptedReply> reads;  // none: the transcript as stored
    bool valid;
    std::optional<std::string> loadRetry;
    std::string status;  // empty: the end's own line stays
    std::size_t rows;    // a failed read keeps the rows the start read
  };
  // The failure sink's own wording, which carries no confirmation code.
  const std::string accessLine = "アクセス権が変更されました。音声画面を開き直してください。";
  const std::vector<Case> cases = {
      {"read as stored", {}, true, std::nullopt, "", 3},
      {"service unavailable: a retry is offered",
       {ScriptedReply::respond(Reply::error(503, "SERVICE_UNAVAILABLE"))},
       true,
       "DETAILS",
       kRetryLine + "postEndTranscript.HTTP503）",
       3},
      {"402 is no change of access and not retried",
       {ScriptedReply::respond(Reply::error(402, "PAYMENT_REQUIRED"))},
       true,
       std::nullopt,
       kRetryLine + "postEndTranscript.HTTP_OTHER）",
       3},
      {"410 is shown, not sent to the failure sink",
       {ScriptedReply::respond(Reply::error(410, "GONE"))},
       true,
       std::nullopt,
       kRetryLine + "postEndTranscript.HTTP410）",
       3},
      {"403 is a change of access",
       {ScriptedReply::respond(Reply::error(403, "FORBIDDEN"))},
       false,
       std::nullopt,
       accessLine,
       0},
      // Last: the client sends a read again when a kept connection drops, so
      // some of the drops may be left unused.
      {"connection lost: a retry is offered",
       std::vector<ScriptedReply>(5, ScriptedReply::dropConnection()), true, "DETAILS",
       kRetryLine + "postEndTranscript.network）", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    startRecording();
    double_.service().clearRequests();
    // Queued after the start, whose own transcript read would otherwise take the first reply.
    for (const ScriptedReply& read : c.reads)
      double_.service().script("GET", transcriptPath(), read);
    coordinator_->manualStopRecording();
    // A 403 ends in invalidity, the other cases in COMPLETED. COMPLETED tells of the end alone, so
    // the wait also asks that the transcript is no longer loading.
    ASSERT_TRUE(waitFor([&] {
      return !coordinator_->valid() || (settled() && coordinator_->state() == "COMPLETED" &&
                                        !coordinator_->transcriptLoading());
    })) << coordinator_->status();
    EXPECT_GE(transcriptReads(), 1u);
    // With no script or one reply the upper bound is 1, so exactly one read is allowed. Five
    // scripted drops allow one to five, depending on how often the client sends again.
    EXPECT_LE(transcriptReads(), std::max<std::size_t>(1, c.reads.size()));
    EXPECT_EQ(coordinator_->valid(), c.valid);
    EXPECT_EQ(coordinator_->loadRetry(), c.loadRetry);
    EXPECT_EQ(coordinator_->status(), c.status.empty() ? "録音を終了しました。" : c.status);
    EXPECT_EQ(coordinator_->transcriptRows().size(), c.rows);
    if (c.valid) {
      // The end itself stands: the session is over and nothing is pending.
      EXPECT_EQ(coordinator_->state(), "COMPLETED");
      EXPECT_FALSE(coordinator_->hasSession());
      EXPECT_FALSE(coordinator_->pendingCaptureControl());
      // json() is null, so without a retry the snapshot must read as null, not as an empty string.
      EXPECT_EQ(coordinator_->snapshot()["loadRetry"], c.loadRetry ? json(*c.loadRetry) : json());
    }
  }
}

// Covers the first guard in reloadEndedTranscript: it returns before a request is made, so the
// end's own status line stays.
TEST_F(PostEndReloadTest, WithoutTranscriptAccessTheEndReadsNothing) {
  meetings_->setAccess(meeting_, kPostEndUser,
                       {{"edit_note", true}, {"raw_read", true}, {"audio_play", true}}, true);
  make(false);
  startRecording();
  double_.service().clearRequests();
  coordinator_->manualStopRecording();
  ASSERT_TRUE(waitFor([&] { return settled() && coordinator_->state() == "COMPLETED"; }));
  // The wait above can be met before a stray read would go out. Running the loop on gives such a
  // read time to show up in the log.
  loop_.drain(50);
  EXPECT_EQ(transcriptReads(), 0u);
  EXPECT_TRUE(coordinator_->valid());
  EXPECT_EQ(coordinator_->status(), "録音を終了しました。");
}

// Expects the outcome of the stale branch in terminalProjectionFailure: when canAct() is false it
// invalidates and returns before loadRetry_ or status_ is touched.
TEST_F(PostEndReloadTest, AReadThatOutlivesTheUsersRightToActEndsTheCoordinatorQuietly) {
  make();
  startRecording();
  // The delay keeps the read open long enough to see transcriptLoading() and withdraw the right
  // while the reply is still due.
  double_.service().script("GET", transcriptPath(), ScriptedReply::delayHandler(300ms));
  coordinator_->manualStopRecording();
  ASSERT_TRUE(waitFor([&] { return coordinator_->transcriptLoading(); }));
  admission_->acting = false;
  ASSERT_TRUE(waitFor([&] { return !coordinator_->valid(); }));
  // No retry line: the panel is gone, not the transcript.
  EXPECT_EQ(coordinator_->status(), "録音を終了しました。");
  EXPECT_FALSE(coordinator_->loadRetry());
}

TEST_F(PostEndReloadTest, ARefreshThatConfirmsALostEndReadsTheTranscriptOnce) {
  make();
  startRecording();
  // The start's own read of the transcript is not the end's.
  double_.service().clearRequests();
  const std::string path = "/v1/capture-sessions/" + sessionID() + "/control";
  // The service carries out the stop but the reply is lost. The session has ended there while the
  // coordinator cannot know it, hence ERROR with the control still pending until REFRESH asks
  // again.
  double_.service().script("POST", path, ScriptedReply::dropAfterHandling());
  coordinator_->manualStopRecording();
  ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "ERROR" && settled(); }));
  ASSERT_TRUE(coordinator_->pendingCaptureControl());
  // The end's own read never ran: the end's outcome was unknown.
  EXPECT_EQ(transcriptReads(), 0u);
  command("REFRESH");
  ASSERT_TRUE(waitFor([&] {
    return settled() && coordinator_->state() == "COMPLETED" && !coordinator_->transcriptLoading();
  })) << coordinator_->status();
  // The count was 0 before REFRESH, so 1 shows that the refresh and the reload after the end do
  // not each read the transcript.
  EXPECT_EQ(transcriptReads(), 1u);
  EXPECT_EQ(coordinator_->transcriptRows().size(), 3u);
  EXPECT_EQ(coordinator_->snapshot()["assets"].size(), 1u);
  EXPECT_EQ(coordinator_->status(), "前回の収録が停止したことを確認しました。");
}

TEST_F(PostEndReloadTest, AFailedReadAfterARefreshConfirmedEndOffersTheRetry) {
  make();
  startRecording();
  const std::string path = "/v1/capture-sessions/" + sessionID() + "/control";
  double_.service().script("POST", path, ScriptedReply::dropAfterHandling());
  coordinator_->manualStopRecording();
  ASSERT_TRUE(waitFor([&] { return coordinator_->state() == "ERROR" && settled(); }));
  // Scripted after the failed stop and before REFRESH, so the read that follows the confirmed end
  // takes this reply. Its failure line then replaces the line confirming the stop.
  double_.service().script("GET", transcriptPath(),
                           ScriptedReply::respond(Reply::error(500, "INTERNAL_ERROR")));
  command("REFRESH");
  ASSERT_TRUE(waitFor([&] {
    return settled() && coordinator_->state() == "COMPLETED" && !coordinator_->transcriptLoading();
  })) << coordinator_->status();
  EXPECT_EQ(coordinator_->loadRetry(), "DETAILS");
  EXPECT_EQ(coordinator_->status(), kRetryLine + "postEndTranscript.HTTP500.INTERNAL_ERROR）");
}

// Failures are sorted as for the transcript, but under the stage postEndAssets. Here rows counts
// the snapshot's assets, not transcript rows.
TEST_F(PostEndReloadTest, AnEndedRecordingReadsItsAssetsAfterItsTranscript) {
  struct Case {
    std::string name;
    std::optional<ScriptedReply> read;  // none: the assets as listed
    bool valid;
    std::optional<std::string> loadRetry;
    std::string status;  // empty: the end's own line stays
    std::size_t rows;
  };
  const std::vector<Case> cases = {
      {"listed as stored", std::nullopt, true, std::nullopt, "", 1},
      {"service unavailable: a retry is offered",
       ScriptedReply::respond(Reply::error(503, "SERVICE_UNAVAILABLE")), true, "DETAILS",
       kRetryLine + "postEndAssets.HTTP503）", 0},
      {"a server error names the assets stage",
       ScriptedReply::respond(Reply::error(500, "INTERNAL_ERROR")), true, "DETAILS",
       kRetryLine + "postEndAssets.HTTP500.INTERNAL_ERROR）", 0},
      {"403 is a change of access", ScriptedReply::respond(Reply::error(403, "FORBIDDEN")), false,
       std::nullopt, "アクセス権が変更されました。音声画面を開き直してください。", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    startRecording();
    double_.service().clearRequests();
    // The transcript path is left unscripted, so that read succeeds and its three rows must
    // survive a failed assets read.
    if (c.read) double_.service().script("GET", assetsPath(), *c.read);
    coordinator_->manualStopRecording();
    // COMPLETED and idle could also hold between the two reads, so the wait includes the assets
    // request. That request being logged does not mean its reply was handled, which is why the
    // loop is drained afterwards.
    ASSERT_TRUE(waitFor([&] {
      return !coordinator_->valid() ||
             (settled() && coordinator_->state() == "COMPLETED" && assetReads() == 1);
    })) << coordinator_->status();
    loop_.drain(50);
    EXPECT_EQ(assetReads(), 1u);
    // The transcript is read first, then the assets.
    std::vector<std::string> reads;
    // The log holds other requests too, such as the stop. Comparing the filtered list as a whole
    // checks the order and rules out a repeated read.
    for (const auto& request : double_.service().requests()) {
      if (request.method == "GET" &&
          (request.path == transcriptPath() || request.path == assetsPath()))
        reads.push_back(request.path);
    }
    EXPECT_EQ(reads, (std::vector<std::string>{transcriptPath(), assetsPath()}));
    EXPECT_EQ(coordinator_->valid(), c.valid);
    EXPECT_EQ(coordinator_->loadRetry(), c.loadRetry);
    EXPECT_EQ(coordinator_->status(), c.status.empty() ? "録音を終了しました。" : c.status);
    if (c.valid) {
      EXPECT_EQ(coordinator_->state(), "COMPLETED");
      EXPECT_FALSE(coordinator_->hasSession());
      EXPECT_EQ(coordinator_->snapshot()["assets"].size(), c.rows);
      // The transcript read before the failed assets read still shows.
      EXPECT_EQ(coordinator_->transcriptRows().size(), 3u);
    }
  }
}

// Covers the playback guard in reloadEndedAssets. The transcript is still read once, which shows
// that the two access checks work independently.
TEST_F(PostEndReloadTest, WithoutPlaybackAccessTheEndReadsNoAssets) {
  meetings_->setAccess(meeting_, kPostEndUser,
                       {{"edit_note", true}, {"raw_read", true}, {"transcript_read", true}}, true);
  make(true, false);
  startRecording();
  double_.service().clearRequests();
  coordinator_->manualStopRecording();
  ASSERT_TRUE(waitFor([&] { return settled() && coordinator_->state() == "COMPLETED"; }));
  loop_.drain(50);
  EXPECT_EQ(transcriptReads(), 1u);
  EXPECT_EQ(assetReads(), 0u);
  EXPECT_TRUE(coordinator_->valid());
  EXPECT_EQ(coordinator_->status(), "録音を終了しました。");
}

}  // namespace postendtest
}  // namespace norvale
