/*
 * Drives the coordinator's summary paths from command to stored note and judges them by the
 * requests the service double logged, the published panel state and the note it holds.
 * SummaryCoordinatorTest supplies the setup; PanelApplyTest, PanelGenerateTest and
 * RecordingNotesTest build on one another to add a candidate on offer, a finished recording and
 * notes asked for at the recording's end. Replies are scripted before the request they answer, and
 * runUntil moves virtual time on whenever the coordinator sleeps. Further tests attach a fake
 * template editor and check what passes between it and the coordinator.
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
#include "base/bridge/AudioCommand.h"
#include "features/recording/coordinator/APIClientAudioFlowAPI.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorTestFixture.h"
#include "features/recording/coordinator/RecordingSummaryHost.h"
#include "features/recording/panel/rules/AudioPanelState.h"
#include "features/session/client/APIClient.h"
#include "features/summaries/rules/SummaryGenerationSlot.h"
#include "features/summaries/templates-editor/PanelTemplateEditing.h"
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
using servicedouble::ScriptedReply;

constexpr const char* kSummaryUser = "6c1f8d2b-3e4a-4b5c-9d6e-8f9a0b1c2d3e";
constexpr const char* kSummaryWorkspace = "d00dfeed-1234-4abc-9def-0123456789ab";
// The virtual clock counts nanoseconds, so spans are written as multiples of this: 120 *
// kOneSecond is two minutes of virtual time.
constexpr std::uint64_t kOneSecond = 1'000'000'000;

// The coordinator's summary road against the in-process double: a real
// session client over libsoup, a fake capture driver, virtual time, and an
// application stand-in that writes each end-of-recording candidate into the
// note as the application delegate does.
class SummaryCoordinatorTest : public coordinator_test_fixture::CoordinatorFixture {
 public:
  // The capture and summary routes are installed over the same accounts_ and meetings_, so a
  // summary applied through one set of routes shows up in the note a test reads back from
  // meetings_.
  SummaryCoordinatorTest()
      : CoordinatorFixture({.user = kSummaryUser,
                            .workspace = kSummaryWorkspace,
                            .access = "access-of-summary-user",
                            .refresh = "refresh-of-summary-user"}) {
    captures_ = servicedouble::installCaptureRoutes(double_.service(), accounts_, meetings_);
    summaries_ = servicedouble::installSummaryRoutes(double_.service(), accounts_, meetings_);
    // An ended recording reads its transcript and recorded audio again.
    installEndedRecordingRoutes();
    meeting_ = addMeeting();
    clock_.now = 9'000 * kOneSecond;
  }
  // coordinator_ is inherited, so without this reset it would outlive handedOff_, offers_ and the
  // other members that its ApplicationSummaries host writes to.
  ~SummaryCoordinatorTest() override { coordinator_.reset(); }

  // The job is created on the session read with the given number: dispatchAfter(2) answers the
  // first read with a pending dispatch and the second with a job, and dispatchAfter(61) needs 61
  // reads. The store is captured as a shared pointer, so the callback keeps it alive.
  void dispatchAfter(int pendingReads) {
    auto summaries = summaries_;
    captures_->setSummaryDispatch(pendingReads, [summaries](const std::string& meeting) {
      return summaries->createJob(meeting);
    });
  }

  // Replaces coordinator_ with a fresh one, which is why tests that loop over cases call it once
  // per case. The environment must be complete before it is moved into the constructor; the host
  // is attached afterwards, before a test sends its first command.
  void make() {
    NativeAudioFlowCoordinator::Environment environment = this->environment();
    grantEverything(environment);
    environment.devices = &devices_;
    useVirtualTime(environment, 7);
    coordinator_ = std::make_unique<NativeAudioFlowCoordinator>(std::move(environment));
    keepValidPublications();
    coordinator_->setSummaryHost(std::make_unique<ApplicationSummaries>(*this));
  }

  // The application's side of the summaries: it notes each job handed off
  // and each applied revision, and writes each end-of-recording candidate.
  class ApplicationSummaries final : public RecordingSummaryHost {
   public:
    explicit ApplicationSummaries(SummaryCoordinatorTest& test) : test_(test) {}
    // A job reported here was handed to the application. Tests count these entries to tell how
    // many jobs the coordinator announced, and lastJob() takes the latest as the job under test.
    void summaryJobStarted(const std::string& job) override { test_.handedOff_.push_back(job); }
    Task<void> applyEndSummary(EndSummaryCandidate offer) override {
      return test_.applyOffer(std::move(offer));
    }
    // An empty revision means the summary is known to be written but no reply confirmed the note's
    // revision, as ALostReplyIsSettledByReadingTheJob shows.
    void summaryApplied(std::optional<std::int64_t> revision) override {
      test_.applied_.push_back(revision);
    }

   private:
    SummaryCoordinatorTest& test_;
  };

  // What the application delegate does with an end-of-recording candidate.
  Task<void> applyOffer(EndSummaryCandidate offer) {
    // The offer is recorded before the apply starts and the result only after it ends, so waiting
    // for results_ to grow means performEndSummary has returned. Nothing suspends after that
    // point, so confirmed_ and the finish are in place as well by the time a test looks.
    offers_.push_back(offer);
    auto step = coordinator_->performEndSummary(offer, {});
    const bool applied = co_await std::move(step);
    results_.push_back(applied);
    // A failed apply is not finished here. The tests that lose a reply rely on this: they expect
    // the apply intent to be stored still, ready for the user's next action.
    if (!applied) co_return;
    confirmed_ = coordinator_->confirmedSummaryRevision(offer);
    coordinator_->finishEndSummary(offer, true);
  }

  // Runs the loop and virtual time until `done` holds; false after
  // `maximumWakes` moves of the clock.
  bool runUntil(const std::function<bool()>& done, int maximumWakes = 400) {
    // A round waits until the condition holds or the coordinator sleeps on the virtual clock. The
    // 5s is real time and bounds a round in which neither happens, so a hang ends the test instead
    // of blocking it.
    for (int wakes = 0; wakes <= maximumWakes; ++wakes) {
      loop_.iterateUntil([&] { return done() || clock_.anySleeper(); }, 5s);
      // Work that is already queued runs before the condition is looked at, and before the clock
      // moves. Waking a sleeper first could fire a timeout ahead of a reply that had already
      // arrived.
      loop_.drain(50);
      if (done()) return true;
      // With nobody asleep there is no time to skip. The round still counts towards the limit, so
      // a condition that cannot come true ends in false.
      if (!clock_.anySleeper()) continue;
      clock_.wakeNext();
    }
    // The last round may have woken a sleeper, so the condition gets one more look.
    return done();
  }

  // Leaves the coordinator COMPLETED and idle without moving virtual time, so the waits of the
  // summary dispatch are still ahead when this returns. A failed ASSERT leaves only this helper;
  // the calling test goes on and fails at its own checks.
  void recordAndEnd() {
    coordinator_->handle(coordinator_->epoch(), "START",
                         {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
    // Also stops waiting when the coordinator is no longer busy, so a refused start is reported at
    // once with its status line instead of after ten seconds.
    ASSERT_TRUE(loop_.iterateUntil(
        [&] { return coordinator_->state() == "RECORDING" || !coordinator_->busy(); }, 10s));
    ASSERT_EQ(coordinator_->state(), "RECORDING") << coordinator_->status();
    // Kept because sessionReadsAfterEnd looks for the exact path of this session.
    sessionID_ = (*coordinator_->sessionInfo())["id"];
    coordinator_->handle(coordinator_->epoch(), "END", json::object());
    ASSERT_TRUE(loop_.iterateUntil(
        [&] { return coordinator_->state() == "COMPLETED" && !coordinator_->busy(); }, 10s))
        << coordinator_->status();
  }

  // Matches a part of the path, so a short part can catch more than one route: "/summary-jobs"
  // finds the creation under a meeting and also "/v1/summary-jobs/{job}/apply". Use a longer part,
  // or jobRequests(), where the two must be told apart.
  std::vector<servicedouble::RecordedRequest> requests(const std::string& method,
                                                       const std::string& part) {
    std::vector<servicedouble::RecordedRequest> matching;
    for (auto& request : double_.service().requests()) {
      if (request.method == method && request.path.find(part) != std::string::npos)
        matching.push_back(request);
    }
    return matching;
  }
  // Reads of the session after the service took the END.
  std::size_t sessionReadsAfterEnd() {
    // Walks the log in order and starts counting at the first POST to a control path, which is
    // taken as the END. The session path must match exactly, so reads of anything below the
    // session are left out, as are the reads made while recording.
    std::size_t reads = 0;
    bool ended = false;
    for (auto& request : double_.service().requests()) {
      if (request.method == "POST" && request.path.ends_with("/control")) ended = true;
      if (ended && request.method == "GET" &&
          request.path == "/v1/capture-sessions/" + sessionID_) {
        ++reads;
      }
    }
    return reads;
  }
  std::string lastJob() const { return handedOff_.empty() ? "" : handedOff_.back(); }

  std::shared_ptr<servicedouble::CaptureStore> captures_;
  std::shared_ptr<servicedouble::SummaryStore> summaries_;
  std::string sessionID_;
  std::vector<std::string> handedOff_;
  // Gets an entry as soon as a candidate is offered, even if the apply then fails, while results_
  // gets its entry when the apply ends. An empty offers_ therefore proves that no candidate
  // reached the automatic apply at all.
  std::vector<EndSummaryCandidate> offers_;
  std::vector<bool> results_;
  std::optional<std::int64_t> confirmed_;
  std::vector<std::optional<std::int64_t>> applied_;
};

TEST_F(SummaryCoordinatorTest, EndedRecordingSummaryIsWrittenIntoTheNoteOnce) {
  dispatchAfter(2);
  make();
  recordAndEnd();
  EXPECT_EQ(coordinator_->summaryState(), "QUEUED");
  EXPECT_EQ(coordinator_->status(), "収録は終了しています。要約を準備しています。");
  // recordAndEnd leaves the dispatch waiting on the virtual clock, so it takes runUntil, not the
  // bare loop, to reach the result.
  ASSERT_TRUE(runUntil([&] { return !results_.empty(); }));

  // Two session reads after the END: still pending, then the created job.
  EXPECT_EQ(sessionReadsAfterEnd(), 2u);
  ASSERT_EQ(handedOff_.size(), 1u);
  const std::string job = lastJob();
  EXPECT_EQ(requests("GET", "/v1/summary-jobs/" + job).size(), 2u);  // RUNNING, CANDIDATE
  ASSERT_EQ(offers_.size(), 1u);
  EXPECT_EQ(offers_[0].jobID, job);
  // Revision 0 is the enhanced note before anything was written. The apply posts the same number
  // as the expected revision, and the note stands at 1 afterwards, which is also the revision the
  // coordinator confirms.
  EXPECT_EQ(offers_[0].expectedRevision, 0);
  EXPECT_FALSE(offers_[0].explicitlyRequested);

  EXPECT_EQ(results_, std::vector<bool>{true});
  const auto applies = requests("POST", "/apply");
  ASSERT_EQ(applies.size(), 1u);
  EXPECT_EQ(json::parse(applies[0].body),
            json({{"candidate_id", offers_[0].candidateID}, {"expected_note_revision", 0}}));
  const auto key = applies[0].header("Idempotency-Key");
  ASSERT_TRUE(key);
  EXPECT_TRUE(crypto::UUID::isCanonical(*key));
  EXPECT_EQ(summaries_->appliedWrites(), 1);
  EXPECT_EQ(confirmed_, 1);
  const auto note = meetings_->note(meeting_, "ENHANCED");
  EXPECT_EQ((*note)["revision"], 1);
  EXPECT_EQ((*note)["blocks"][0]["block"]["inlines"][0]["text"],
            "決定事項: 次回までに見積もりを送る。");

  EXPECT_EQ(coordinator_->status(), "要約をノートに反映して保存しました。");
  // After the write nothing is left to act on: no stored intent, no candidate, none in the
  // snapshot. Anything left over would let the panel offer a summary that is already in the note.
  EXPECT_EQ(coordinator_->summaryState(), "IDLE");
  EXPECT_FALSE(coordinator_->endApplyIntentStored());
  EXPECT_FALSE(coordinator_->summaryCandidate());
  EXPECT_EQ(coordinator_->snapshot()["candidate"], nullptr);
}

// The connection drops before the double handles the request, so nothing is written and the
// coordinator cannot know that. It keeps the intent, and the next press repeats the request; the
// write count of 1 at the end belongs to the second send.
TEST_F(SummaryCoordinatorTest, ApplyReplyLostBeforeTheServiceSawItIsSentAgainWithTheSameKey) {
  dispatchAfter(1);
  // The script covers one request. The second apply meets the ordinary route and succeeds.
  double_.service().script("POST", "/v1/summary-jobs/{job}/apply", ScriptedReply::dropConnection());
  make();
  recordAndEnd();
  ASSERT_TRUE(runUntil([&] { return !results_.empty(); }));
  EXPECT_EQ(results_, std::vector<bool>{false});
  EXPECT_TRUE(coordinator_->endApplyIntentStored());
  EXPECT_EQ(coordinator_->status(),
            "反映結果を確認できません。更新で結果を確認し、必要なら同じ候補の反映をもう一度選んでく"
            "ださい。");
  // The panel still offers the candidate.
  ASSERT_TRUE(coordinator_->summaryCandidate());
  EXPECT_EQ(coordinator_->snapshot()["candidate"]["canApply"], true);

  // Counted just before the press, so the check below measures the single read that the press
  // itself causes and not the polls that led to the candidate.
  const std::size_t jobReads = requests("GET", "/v1/summary-jobs/" + lastJob()).size();
  coordinator_->handle(coordinator_->epoch(), "APPLY_SUMMARY",
                       {{"candidateId", offers_[0].candidateID}});
  ASSERT_TRUE(runUntil([&] { return results_.size() == 2; }));
  EXPECT_EQ(results_, (std::vector<bool>{false, true}));
  // The job was read first (still offering the candidate), then the same
  // request went out again.
  EXPECT_EQ(requests("GET", "/v1/summary-jobs/" + lastJob()).size(), jobReads + 1);
  const auto applies = requests("POST", "/apply");
  ASSERT_EQ(applies.size(), 2u);
  // An equal key and an equal body are what let a service recognise a repeat. A fresh key could
  // turn a reply lost after the write into a second write.
  EXPECT_EQ(applies[0].body, applies[1].body);
  EXPECT_EQ(applies[0].header("Idempotency-Key"), applies[1].header("Idempotency-Key"));
  EXPECT_EQ(summaries_->appliedWrites(), 1);
  EXPECT_EQ(confirmed_, 1);
  EXPECT_EQ(coordinator_->status(), "要約をノートに反映して保存しました。");
  EXPECT_FALSE(coordinator_->endApplyIntentStored());
}

// Counterpart of the test before it: here the double handles the apply and only the reply is lost.
// To the coordinator both look the same at first, so the first result is false although the write
// count is already 1; reading the job is what tells them apart.
TEST_F(SummaryCoordinatorTest, ApplyReplyLostAfterTheWriteIsConfirmedByReadingTheJob) {
  dispatchAfter(1);
  double_.service().script("POST", "/v1/summary-jobs/{job}/apply",
                           ScriptedReply::dropAfterHandling());
  make();
  recordAndEnd();
  ASSERT_TRUE(runUntil([&] { return !results_.empty(); }));
  EXPECT_EQ(results_, std::vector<bool>{false});
  EXPECT_EQ(summaries_->appliedWrites(), 1);

  coordinator_->handle(coordinator_->epoch(), "APPLY_SUMMARY",
                       {{"candidateId", offers_[0].candidateID}});
  ASSERT_TRUE(runUntil([&] { return results_.size() == 2; }));
  EXPECT_EQ(results_, (std::vector<bool>{false, true}));
  // The job says APPLIED: nothing is posted again.
  EXPECT_EQ(requests("POST", "/apply").size(), 1u);
  EXPECT_EQ(summaries_->appliedWrites(), 1);
  EXPECT_EQ(coordinator_->status(), "要約をノートに反映して保存しました。");
}

// The apply reached the service but its reply was lost; reading the job
// later finds it applied, which settles the stored apply.
TEST_F(SummaryCoordinatorTest, AJobObservedAppliedSettlesAnApplyWhoseReplyWasLost) {
  // The first read after the end brings the job, so the apply goes out early. Its reply is dropped
  // after the write, which leaves a stored intent for a job that is in fact applied.
  dispatchAfter(1);
  double_.service().script("POST", "/v1/summary-jobs/{job}/apply",
                           ScriptedReply::dropAfterHandling());
  make();
  recordAndEnd();
  ASSERT_TRUE(runUntil([&] { return !results_.empty(); }));
  ASSERT_TRUE(coordinator_->endApplyIntentStored());
  EXPECT_EQ(summaries_->appliedWrites(), 1);

  // No APPLY_SUMMARY is sent here. The observation started by this call is the only thing that can
  // settle the stored intent, and the limit of 20 below keeps the wait short.
  coordinator_->observeJob(lastJob(), coordinator_->epoch(), false, std::nullopt);
  ASSERT_TRUE(runUntil([&] { return !coordinator_->endApplyIntentStored(); }, 20))
      << coordinator_->status();
  EXPECT_EQ(coordinator_->status(), "要約はノートに反映されています。");
  EXPECT_EQ(requests("POST", "/apply").size(), 1u) << "nothing is written again";
  EXPECT_EQ(coordinator_->recordingNotesFooterSnapshot().wire()["phase"], "HIDDEN");
}

// The stored intent belongs to one candidate. A press that names another must neither resend the
// request nor discard the intent, since the outcome of the first apply is still unknown.
TEST_F(SummaryCoordinatorTest, ApplyOfAnotherCandidateIdDoesNotReplayTheIntent) {
  dispatchAfter(1);
  double_.service().script("POST", "/v1/summary-jobs/{job}/apply", ScriptedReply::dropConnection());
  make();
  recordAndEnd();
  ASSERT_TRUE(runUntil([&] { return !results_.empty(); }));
  coordinator_->handle(coordinator_->epoch(), "APPLY_SUMMARY",
                       {{"candidateId", "00000000-0000-4000-8000-000000000999"}});
  // Nothing is expected to happen, so there is no condition to wait for; draining gives a wrong
  // request the chance to show up before the counts are checked.
  loop_.drain(50);
  EXPECT_EQ(results_.size(), 1u);
  EXPECT_EQ(requests("POST", "/apply").size(), 1u);
  EXPECT_TRUE(coordinator_->endApplyIntentStored());
}

// The script has the single state QUEUED, so the job does not get any further however often it is
// read. The observation must give up after 120 reads, offer nothing and leave a retry the user can
// press.
TEST_F(SummaryCoordinatorTest, AJobStillRunningAfter120EvaluationsTimesOut) {
  summaries_->setJobScript({"QUEUED"});
  dispatchAfter(1);
  make();
  recordAndEnd();
  ASSERT_TRUE(runUntil(
      [&] { return coordinator_->status() == "要約は処理中です。更新して確認してください。"; },
      400));
  // The first read came from the dispatch, the rest from the job's polls.
  EXPECT_EQ(requests("GET", "/v1/summary-jobs/" + lastJob()).size(), 120u);
  EXPECT_EQ(coordinator_->summaryState(), "FAILED");
  // The retry names the summary as the part to load again, so the user can pick the job up after
  // the polling has stopped.
  EXPECT_EQ(coordinator_->loadRetry(), "SUMMARY");
  EXPECT_TRUE(offers_.empty());
  loop_.drain(50);
  // With no sleeper left, no further poll is scheduled. Without this check an endless poll that
  // had already shown its timeout message would go unnoticed.
  EXPECT_FALSE(clock_.anySleeper());
}

// 1'000 pending reads lie far beyond the limit, so the dispatch cannot settle. It is read 60 times
// within 120 virtual seconds, which works out at one read per two seconds, and then left to the
// user's refresh.
TEST_F(SummaryCoordinatorTest, ADispatchThatStaysPendingIsReadAtMost60TimesIn120Seconds) {
  dispatchAfter(1'000);
  make();
  recordAndEnd();
  // recordAndEnd does not advance the clock, so the span measured from here covers the whole wait
  // for the dispatch.
  const std::uint64_t start = clock_.now;
  ASSERT_TRUE(runUntil([&] {
    return coordinator_->status() ==
           "収録は終了しています。要約の準備結果はまだ確定していません。「更新」で確認してください"
           "。"
           "（確認コード: SUMMARY_DISPATCH_PENDING）";
  }));
  EXPECT_EQ(sessionReadsAfterEnd(), 60u);
  EXPECT_EQ(clock_.now - start, 120 * kOneSecond);
  // Giving up on the reads is not an answer: the dispatch still counts as pending, which is what
  // lets a later refresh resolve it.
  EXPECT_TRUE(coordinator_->endDispatchPending());
  loop_.drain(50);
  EXPECT_FALSE(clock_.anySleeper());
  EXPECT_TRUE(handedOff_.empty());
}

// Two waits can be under way when the panel closes: the dispatch, read through the session, and
// the job, polled by its id. In both cases invalidate must end the waiting, send nothing more and
// leave the status line as it was.
TEST_F(SummaryCoordinatorTest, ClosingThePanelEndsTheDispatchAndTheJobObservation) {
  struct Case {
    const char* name;
    int pendingReads;
    std::vector<std::string> script;
  };
  // The first case keeps the dispatch pending beyond its budget. The second gets its job on the
  // first read and then polls it, since a script of QUEUED alone does not let the job finish.
  const std::vector<Case> cases = {
      {"while the dispatch is pending", 1'000, {"QUEUED"}},
      {"while the job runs", 1, {"QUEUED"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the coordinator of the previous case before its routes are scripted anew, so it cannot
    // add requests to the log that was just cleared.
    if (coordinator_) coordinator_->invalidate();
    double_.service().clearRequests();
    summaries_->setJobScript(c.script);
    dispatchAfter(c.pendingReads);
    make();
    recordAndEnd();
    ASSERT_TRUE(runUntil([&] { return double_.service().requests().size() > 8; }));
    coordinator_->invalidate();
    // A request written before the close may still reach the double's serving
    // thread afterwards; let it land before counting what was sent.
    loop_.iterateUntil([] { return false; }, 200ms);
    const std::size_t sent = double_.service().requests().size();
    const std::string status = coordinator_->status();
    // Checked in two ways: no timer is pending on the virtual clock, and after another 200 ms of
    // real time the request count has not moved.
    EXPECT_FALSE(clock_.anySleeper());
    loop_.iterateUntil([] { return false; }, 200ms);
    EXPECT_EQ(double_.service().requests().size(), sent);
    EXPECT_EQ(coordinator_->status(), status);
    EXPECT_FALSE(coordinator_->endDispatchPending());
  }
}

// The budget is 60 reads and the job appears on read 61, so the automatic wait ends just short of
// it. One refresh makes the missing read and the summary then takes the usual path into the note.
TEST_F(SummaryCoordinatorTest, TheUsersRefreshStillResolvesADispatchPastItsBudget) {
  dispatchAfter(61);
  make();
  recordAndEnd();
  // Waits for the budget to be spent completely: 60 reads, not busy and nobody asleep. A refresh
  // sent earlier would mix with the automatic reads and blur the count of 61.
  ASSERT_TRUE(runUntil([&] {
    return !coordinator_->busy() && sessionReadsAfterEnd() == 60 && !clock_.anySleeper();
  }));
  EXPECT_TRUE(handedOff_.empty());
  coordinator_->handle(coordinator_->epoch(), "REFRESH", json::object());
  ASSERT_TRUE(runUntil([&] { return !results_.empty(); }));
  EXPECT_EQ(sessionReadsAfterEnd(), 61u);
  EXPECT_EQ(handedOff_.size(), 1u);
  EXPECT_EQ(results_, std::vector<bool>{true});
  EXPECT_EQ(summaries_->appliedWrites(), 1);
}

// A refresh only confirms. It finds the job applied and tells the user to reload the note, but
// posts nothing and leaves the intent stored, unlike pressing apply, which ends with the summary
// reported as saved.
TEST_F(SummaryCoordinatorTest, TheUsersRefreshConfirmsAnApplyWhoseReplyWasLost) {
  dispatchAfter(1);
  double_.service().script("POST", "/v1/summary-jobs/{job}/apply",
                           ScriptedReply::dropAfterHandling());
  make();
  recordAndEnd();
  ASSERT_TRUE(runUntil([&] { return !results_.empty(); }));
  ASSERT_TRUE(coordinator_->endApplyIntentStored());
  coordinator_->handle(coordinator_->epoch(), "REFRESH", json::object());
  ASSERT_TRUE(runUntil([&] {
    return coordinator_->status() ==
           "反映済みの要約を確認しました。ノートを読み込み直してください。";
  }));
  EXPECT_EQ(requests("POST", "/apply").size(), 1u);
  EXPECT_TRUE(coordinator_->endApplyIntentStored());
}

// The ways a job can end without a candidate to write. None of them may produce an offer or an
// apply request, and a failed or expired job shows a confirmation code in the status line.
TEST_F(SummaryCoordinatorTest, EndDispatchOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    std::string errorCode;
    std::string summaryState;
    std::string status;
  };
  // FAILED shows the code the job carried, SUMMARY_INPUT_EMPTY, and the expired job shows
  // SUMMARY_JOB_FAILED. APPLIED is no failure: the service has already written the summary, so the
  // state returns to IDLE.
  const std::vector<Case> cases = {
      {"job failed with a code",
       {"FAILED"},
       "SUMMARY_INPUT_EMPTY",
       "FAILED",
       "要約に使える内容がありません。保存済みのメモや文字起こしを確認してください。（確認コード: "
       "SUMMARY_INPUT_EMPTY）"},
      {"job expired without a code",
       {"EXPIRED"},
       "",
       "FAILED",
       "要約の結果を確認できません。保存済みの内容を確認してください。（確認コード: "
       "SUMMARY_JOB_FAILED）"},
      {"job applied by the service", {"APPLIED"}, "", "IDLE", "要約はノートに反映されています。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (coordinator_) coordinator_->invalidate();
    double_.service().clearRequests();
    summaries_->setJobScript(c.script, c.errorCode);
    dispatchAfter(1);
    make();
    recordAndEnd();
    // recordAndEnd leaves the state at QUEUED, so reaching FAILED or IDLE means the job was read.
    // The drain afterwards lets the status line and a mistaken apply catch up before they are
    // checked.
    ASSERT_TRUE(runUntil([&] { return coordinator_->summaryState() == c.summaryState; }));
    loop_.drain(50);
    EXPECT_EQ(coordinator_->status(), c.status);
    EXPECT_TRUE(offers_.empty());
    EXPECT_TRUE(requests("POST", "/apply").empty());
  }
}

// A candidate the panel offers: a job the user started, observed to its
// candidate.
class PanelApplyTest : public SummaryCoordinatorTest {
 public:
  // Creates the job at the double directly and observes it without a recording, so it does not
  // count as an end-of-recording summary and its candidate waits for the user. Returns an empty id
  // if no candidate is on offer; the failed expectation has been reported by then.
  std::string offerCandidate() {
    // The script is set before the job is created. One read finds it QUEUED and the next finds the
    // candidate, so the observation has to poll at least twice.
    summaries_->setJobScript({"QUEUED", "CANDIDATE"});
    job_ = summaries_->createJob(meeting_);
    make();
    coordinator_->observeJob(job_, coordinator_->epoch(), false, std::nullopt);
    EXPECT_TRUE(runUntil([&] { return coordinator_->summaryState() == "READY"; }));
    const auto candidate = coordinator_->summaryCandidate();
    return candidate ? (*candidate)["id"].get<std::string>() : "";
  }
  // Waits until the command has run its course, whether it applied, failed or was refused, so
  // callers can check requests and status straight away.
  void applyFromPanel(const std::string& candidateID) {
    coordinator_->handle(coordinator_->epoch(), "APPLY_SUMMARY", {{"candidateId", candidateID}});
    ASSERT_TRUE(runUntil([&] { return !coordinator_->busy(); }));
    loop_.drain(50);
  }
  std::string job_;
};

// The snapshot's candidate carries just an id, the text and whether it can be applied. The apply
// must send that id with note revision 0, and the application is told the revision the write
// produced, which is 1.
TEST_F(PanelApplyTest, AppliesTheOfferedCandidateAndReportsTheNoteRevision) {
  const std::string candidate = offerCandidate();
  EXPECT_EQ(coordinator_->snapshot()["candidate"],
            json({{"id", candidate},
                  {"text", "決定事項: 次回までに見積もりを送る。"},
                  {"canApply", true}}));
  applyFromPanel(candidate);
  const auto applies = requests("POST", "/apply");
  ASSERT_EQ(applies.size(), 1u);
  EXPECT_EQ(applies[0].path, "/v1/summary-jobs/" + job_ + "/apply");
  EXPECT_EQ(json::parse(applies[0].body),
            json({{"candidate_id", candidate}, {"expected_note_revision", 0}}));
  EXPECT_EQ(applied_, (std::vector<std::optional<std::int64_t>>{1}));
  EXPECT_EQ(coordinator_->summaryState(), "IDLE");
  EXPECT_FALSE(coordinator_->summaryCandidate());
  EXPECT_TRUE(offers_.empty());  // not an end-of-recording summary
  EXPECT_EQ(summaries_->appliedWrites(), 1);
}

// The id comes from the page and may be out of date. The coordinator compares it with the
// candidate on offer and refuses before anything is sent; unlike a failed apply after a recording,
// this shows up as a failed summary.
TEST_F(PanelApplyTest, AnotherCandidateIdIsRefusedWithoutARequest) {
  offerCandidate();
  applyFromPanel("00000000-0000-4000-8000-000000000abc");
  EXPECT_TRUE(requests("POST", "/apply").empty());
  EXPECT_EQ(coordinator_->status(),
            "要約を表示・生成できませんでした。モデル設定と入力を確認してください。（確認コード: "
            "summary.invalidState）");
  EXPECT_EQ(coordinator_->summaryState(), "FAILED");
  EXPECT_TRUE(applied_.empty());
}

// The panel's apply settles a lost reply within the same press: it reads the job, finds it applied
// and clears the candidate. The end-of-recording apply stores an intent and waits for another
// action of the user instead.
TEST_F(PanelApplyTest, ALostReplyIsSettledByReadingTheJob) {
  const std::string candidate = offerCandidate();
  double_.service().script("POST", "/v1/summary-jobs/{job}/apply",
                           ScriptedReply::dropAfterHandling());
  applyFromPanel(candidate);
  EXPECT_EQ(requests("POST", "/apply").size(), 1u);
  EXPECT_EQ(summaries_->appliedWrites(), 1);
  // Written, but no reply confirmed the revision.
  EXPECT_EQ(applied_, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
  EXPECT_EQ(coordinator_->summaryState(), "IDLE");
  EXPECT_FALSE(coordinator_->summaryCandidate());
}

TEST_F(PanelApplyTest, ANoteChangedMeanwhileIsRefusedAndReported) {
  const std::string candidate = offerCandidate();
  // The note moves on after the candidate was offered, so the expected revision 0 no longer
  // matches and the service answers 409. Done before offerCandidate, the change would not put the
  // two out of step in this way.
  meetings_->bumpNote(meeting_, "ENHANCED");
  applyFromPanel(candidate);
  EXPECT_EQ(summaries_->appliedWrites(), 0);
  // Only the beginning is compared because the line goes on with an enquiry id that the test
  // cannot know beforehand.
  EXPECT_TRUE(coordinator_->status().starts_with(
      "要約に使うノートの版が変わりました。最新のノートを確認して、明示的に要約を生成してください。"
      "（確認コード: NOTE_REVISION_CONFLICT）（HTTP 409、問い合わせID: "))
      << coordinator_->status();
  EXPECT_EQ(coordinator_->summaryState(), "FAILED");
  // The candidate is withdrawn, not kept for a retry, because it was made against a revision of
  // the note that no longer stands.
  EXPECT_FALSE(coordinator_->summaryCandidate());
  EXPECT_TRUE(applied_.empty());
}

// What the panel shows of the summary side once it opens: the models with
// the user's choice, and the meeting's latest job, whose observation
// resumes without offering its candidate to the end-of-recording apply.
TEST_F(SummaryCoordinatorTest, OpeningThePanelLoadsTheModelsAndResumesTheLatestJob) {
  make();
  // The job is there before the panel's first refresh, as if an earlier session had requested it.
  // The coordinator learns of it only by reading the meeting's latest job.
  summaries_->createJob(meeting_);
  coordinator_->refreshSummaryDetails();
  ASSERT_TRUE(runUntil([&] { return coordinator_->summaryState() == "READY"; }, 20))
      << coordinator_->status();
  EXPECT_EQ(coordinator_->selectedSummaryModel(), "norvale-standard");
  const json state = coordinator_->snapshot();
  // The detailed model is listed although it cannot be used. The panel gets it with available set
  // to false, and it is a press on it that is refused, as
  // AnUnavailableModelIsRefusedBeforeAnyWrite checks.
  ASSERT_EQ(state["models"].size(), 3u);
  EXPECT_EQ(state["models"][1],
            json({{"id", "norvale-detailed"}, {"label", "詳細モデル"}, {"available", false}}));
  EXPECT_EQ(state["selectedModelId"], "norvale-standard");
  EXPECT_TRUE(coordinator_->summaryCandidate());
  EXPECT_TRUE(offers_.empty());
  // Resuming must only observe. A POST here would mean that merely opening the panel had requested
  // another summary.
  EXPECT_TRUE(requests("POST", "/summary-jobs").empty());
}

// Reaches the summary side by the panel's refresh instead of refreshSummaryDetails. The meeting
// has no job, so the latest read finds nothing to observe and the state stays IDLE while the
// models are still loaded.
TEST_F(SummaryCoordinatorTest, ThePanelRefreshLoadsTheModelsToo) {
  make();
  coordinator_->startRefresh(false, false);
  ASSERT_TRUE(runUntil([&] { return !coordinator_->busy(); }, 20));
  loop_.drain(50);
  EXPECT_EQ(coordinator_->selectedSummaryModel(), "norvale-standard");
  EXPECT_EQ(coordinator_->snapshot()["models"].size(), 3u);
  EXPECT_EQ(coordinator_->summaryState(), "IDLE") << "the meeting has no summary job yet";
}

TEST_F(SummaryCoordinatorTest, AParticipantWhoDoesNotOwnTheRecordingReadsNoSummarySide) {
  // Access to the raw notes and the transcript is not enough: summarySideReadable also turns away
  // a reader whose recording reason is NOT_OWNER. loadSummarySide then returns before it reads the
  // models or the latest job.
  double_.service().script("GET", "/v1/meetings/{id}/audio-readiness",
                           ScriptedReply::respond(servicedouble::Reply::json(
                               200, {{"can_record", false},
                                     {"can_retain", false},
                                     {"recording_reason", "NOT_OWNER"},
                                     {"retention_reason", "RECORDING_UNAVAILABLE"}})));
  make();
  coordinator_->refreshSummaryDetails();
  // The reply is adopted some time after the double logged the request.
  ASSERT_TRUE(runUntil([&] { return static_cast<bool>(coordinator_->readiness()); }, 20))
      << coordinator_->status() << coordinator_->valid();
  // Readiness is in, so a mistaken summary read could start from here on. Draining lets it reach
  // the log before the empty counts are checked.
  loop_.drain(100);
  EXPECT_EQ(coordinator_->readiness()->recordingReason(), "NOT_OWNER");
  EXPECT_TRUE(requests("GET", "/v1/ai/summary-models").empty());
  EXPECT_TRUE(requests("GET", "/summary-jobs/latest").empty());
  EXPECT_TRUE(coordinator_->snapshot()["models"].empty());
}

// The template catalogue of the panel against the double, whose list read
// does not know the saved capability: the probe is refused once and the
// read goes again without it; names are kept as the service wrote them.
TEST_F(SummaryCoordinatorTest, ThePanelListsTheTemplateCatalogue) {
  make();
  coordinator_->refreshSummaryDetails();
  ASSERT_TRUE(runUntil([&] { return coordinator_->snapshot().contains("templates"); }, 20));
  // Sends one load command and returns the catalogue as the panel would show it. The second
  // argument answers whether the page is still on screen; here it says yes, so the tests of the
  // presentation gate lie elsewhere.
  const auto list = [&](json payload) {
    coordinator_->handleTemplateCatalogue(
        AudioCommand{coordinator_->epoch(), "LOAD_SUMMARY_TEMPLATES", std::move(payload)},
        [] { return true; });
    EXPECT_TRUE(
        runUntil([&] { return coordinator_->snapshot()["templates"]["loading"] == false; }));
    loop_.drain(50);
    return coordinator_->snapshot()["templates"];
  };
  json templates = list({{"query", ""}, {"category", nullptr}});
  const auto reads = requests("GET", "/v1/templates-recipes");
  // The first read carries saved_capability and is refused, and the second goes without it. From
  // then on the coordinator remembers the answer, so the load by category adds one read and brings
  // the total to 3.
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].query.count("saved_capability"), 1u);
  EXPECT_EQ(reads[1].query.count("saved_capability"), 0u);
  ASSERT_EQ(templates["items"].size(), 3u) << templates.dump();
  // The name contains markup on purpose. It must come through unchanged, neither escaped nor
  // stripped, so that what is shown is decided where it is displayed.
  EXPECT_EQ(templates["items"][2]["name"], "<b>1on1</b>");
  EXPECT_EQ(templates["saveAvailable"], false);

  templates = list({{"query", ""}, {"category", "COMMERCIAL"}});
  ASSERT_EQ(templates["items"].size(), 1u);
  EXPECT_EQ(templates["items"][0]["name"], "商談");
  EXPECT_EQ(templates["category"], "COMMERCIAL");
  EXPECT_EQ(requests("GET", "/v1/templates-recipes").size(), 3u) << "probed only once";
  EXPECT_EQ(templates["status"], "");
}

// The template catalogue stays in the panel when the transcript is no
// longer readable: it is the note's, not the transcript's.
TEST_F(SummaryCoordinatorTest, TheTemplatesStayListedWhenTheTranscriptIsWithdrawn) {
  make();
  coordinator_->refreshSummaryDetails();
  ASSERT_TRUE(runUntil([&] { return coordinator_->snapshot().contains("templates"); }, 20));
  // Raw notes stay readable and only the transcript is withdrawn, so the test can tell the two
  // apart: the transcript must go from the snapshot and the templates must stay.
  meetings_->setAccess(meeting_, kSummaryUser,
                       {{"transcript_read", false},
                        {"audio_play", true},
                        {"raw_read", true},
                        {"edit_note", true},
                        {"edit_transcript", false}},
                       true);
  // The refresh reads the meeting, then its readiness; it is asked again
  // until the first one has ended.
  const std::size_t reads = requests("GET", "/audio-readiness").size();
  // The condition has a side effect: as long as no new readiness read has appeared, it asks for
  // another refresh. The limit of 40 rounds bounds the repeats.
  ASSERT_TRUE(runUntil(
      [&] {
        if (requests("GET", "/audio-readiness").size() > reads) return true;
        coordinator_->refreshSummaryDetails();
        return false;
      },
      40));
  loop_.drain(50);
  ASSERT_TRUE(coordinator_->valid());
  EXPECT_EQ(coordinator_->snapshot()["transcript"], json::array());
  EXPECT_TRUE(coordinator_->snapshot().contains("templates"));
}

// With a service that knows the saved capability, a curated template shown
// in the detail pane is kept among the user's own and listed under MINE.
TEST_F(SummaryCoordinatorTest, ACuratedTemplateIsKeptAmongTheUsersOwn) {
  summaries_->setSavedCapability(true);
  make();
  coordinator_->refreshSummaryDetails();
  ASSERT_TRUE(runUntil([&] { return coordinator_->snapshot().contains("templates"); }, 20));
  // Unlike the helper of the listing test, this one also waits until no save is in progress, since
  // loading can be over while a save still is not, and the saved status appears only after it.
  const auto catalogue = [&](const std::string& action, json payload) {
    coordinator_->handleTemplateCatalogue(
        AudioCommand{coordinator_->epoch(), action, std::move(payload)}, [] { return true; });
    EXPECT_TRUE(runUntil(
        [&] {
          const json state = coordinator_->snapshot()["templates"];
          return state["loading"] == false && state["saveOperation"].is_null();
        },
        20));
    loop_.drain(50);
    return coordinator_->snapshot()["templates"];
  };
  json templates = catalogue("LOAD_SUMMARY_TEMPLATES", {{"query", "週次"}, {"category", nullptr}});
  ASSERT_EQ(templates["items"].size(), 1u) << templates.dump();
  EXPECT_EQ(templates["saveAvailable"], true);
  const std::string id = templates["items"][0]["id"];
  // Previewing and saving move the catalogue on, so the helper's latest result supplies the
  // revision for the next command. A revision kept from the first list would name a state the
  // panel has left.
  templates = catalogue(
      "PREVIEW_SUMMARY_TEMPLATE",
      {{"templateId", id}, {"templateVersion", 1}, {"catalogRevision", templates["revision"]}});
  templates =
      catalogue("SET_SUMMARY_TEMPLATE_SAVED",
                {{"templateId", id}, {"saved", true}, {"catalogRevision", templates["revision"]}});
  EXPECT_EQ(templates["status"], "自分のテンプレートに保存しました。") << templates.dump();
  const auto puts = requests("PUT", "/saved");
  ASSERT_EQ(puts.size(), 1u);
  ASSERT_TRUE(puts[0].header("Idempotency-Key"));
  // The expected version 0 stands for a template this user has not saved before. The workspace
  // travels in the body, and the key marks the write as one operation.
  EXPECT_EQ(json::parse(puts[0].body),
            json({{"workspace_id", kSummaryWorkspace}, {"saved", true}, {"expected_version", 0}}));

  // Read back through the MINE tab to show that the save reached the service and was not just a
  // change of the panel's status.
  templates =
      catalogue("LOAD_SUMMARY_TEMPLATES", {{"query", ""}, {"category", nullptr}, {"tab", "MINE"}});
  ASSERT_EQ(templates["items"].size(), 1u) << templates.dump();
  EXPECT_EQ(templates["items"][0]["id"], id);
  EXPECT_EQ(templates["items"][0]["saved"], true);
}

// Follows the branches of restoreLatestSummary. A job that is null means there is none and leaves
// the panel idle; a job of another meeting, a reply without the member and a refused read are
// failures that offer a retry. The models must survive in each case.
TEST_F(SummaryCoordinatorTest, TheLatestJobReplyDecidesWhatThePanelKeeps) {
  struct Case {
    const char* name;
    std::function<ScriptedReply(const std::string& meeting)> reply;
    const char* summaryState;
    std::optional<std::string> loadRetry;
  };
  const std::vector<Case> cases = {
      {"no job",
       [](const std::string&) {
         return ScriptedReply::respond(servicedouble::Reply::json(200, {{"job", nullptr}}));
       },
       "IDLE", std::nullopt},
      {"a job of another meeting",
       [](const std::string&) {
         // The job is well formed apart from its meeting id, so only the comparison with the
         // coordinator's own meeting can reject it. Without that comparison the panel would follow
         // a job of a different meeting.
         return ScriptedReply::respond(servicedouble::Reply::json(
             200, {{"job",
                    {{"id", "00000000-0000-4000-8000-0000000000b1"},
                     {"meeting_id", "00000000-0000-4000-8000-0000000000aa"},
                     {"state", "QUEUED"},
                     {"candidate_id", nullptr},
                     {"error_code", nullptr}}}}));
       },
       "FAILED", "SUMMARY"},
      {"no job member",
       [](const std::string&) {
         // A missing member is not the same as null: null is the service saying there is no job,
         // while a missing one is a reply out of form and must not pass for an empty meeting.
         return ScriptedReply::respond(servicedouble::Reply::json(200, json::object()));
       },
       "FAILED", "SUMMARY"},
      {"the service unavailable",
       [](const std::string&) {
         return ScriptedReply::respond(
             servicedouble::Reply::json(503, {{"code", "UNAVAILABLE"}, {"message", "down"}}));
       },
       "FAILED", "SUMMARY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double_.service().clearRequests();
    double_.service().script("GET", "/v1/meetings/{id}/summary-jobs/latest", c.reply(meeting_));
    make();
    coordinator_->refreshSummaryDetails();
    // The refresh ends with a publication after the latest read.
    const std::size_t before = published_.size();
    // The state can already equal the expected one before the reply arrives, IDLE above all.
    // Asking for the read in the log and a publication after it keeps the wait from ending too
    // early.
    ASSERT_TRUE(runUntil(
        [&] {
          return !requests("GET", "/summary-jobs/latest").empty() && published_.size() > before &&
                 coordinator_->loadRetry() == c.loadRetry &&
                 coordinator_->summaryState() == c.summaryState;
        },
        20))
        << coordinator_->summaryState() << " " << coordinator_->status();
    loop_.drain(50);
    EXPECT_EQ(coordinator_->summaryState(), c.summaryState) << coordinator_->status();
    EXPECT_EQ(coordinator_->loadRetry(), c.loadRetry);
    EXPECT_FALSE(coordinator_->summaryCandidate());
    EXPECT_EQ(coordinator_->selectedSummaryModel(), "norvale-standard")
        << "the models were read before the job";
  }
}

// The panel's generate button on a finished recording: the standard
// template is confirmed, the model saved as the user's preference and the
// job requested over the meeting's current revisions.
class PanelGenerateTest : public PanelApplyTest {
 public:
  // The end is told to make no summary, so the job in these tests comes from the generate button
  // alone. The models are loaded because a choice is checked against them, and the log is cleared
  // last so that tests see just the requests of their own presses.
  void finishedRecording() {
    // A fixed transcript at revision 5 with no items. The revision matters, not the text: it must
    // turn up unchanged in the body of the job request.
    double_.service().route(
        "GET", "/v1/meetings/{id}/transcript", [](const servicedouble::Request&) {
          return servicedouble::Reply::json(200, {{"revision", 5}, {"items", json::array()}});
        });
    captures_->setEndSummary("none");
    make();
    recordAndEnd();
    loop_.run(executor_, coordinator_->refreshSummaryModels(coordinator_->epoch()), 10s);
    double_.service().clearRequests();
  }
  // Sends no selectionRevision, as a page would that has not listed any templates; the preflight
  // then settles on the standard template.
  void generateWith(const std::string& model) {
    coordinator_->handle(coordinator_->epoch(), "GENERATE_SUMMARY", {{"modelId", model}});
    ASSERT_TRUE(runUntil([&] { return !coordinator_->busy(); }));
    loop_.drain(50);
  }
};

TEST_F(PanelGenerateTest, GeneratesWithTheStandardTemplateAndTheChosenModel) {
  finishedRecording();
  EXPECT_EQ(coordinator_->snapshot()["canSummarize"], true);
  EXPECT_EQ(coordinator_->snapshot()["models"][0]["id"], "norvale-standard");
  generateWith("norvale-standard");
  ASSERT_TRUE(runUntil([&] { return coordinator_->summaryState() == "READY"; }));

  // Reads of the job and its candidate are left out because their number depends on polling. The
  // trailing slash in the second filter keeps the POST under the meeting, whose path ends in
  // "/summary-jobs".
  std::vector<std::string> lines;
  for (const auto& request : double_.service().requests()) {
    if (request.path.find("summary-candidates") == std::string::npos &&
        request.path.find("/v1/summary-jobs/") == std::string::npos) {
      lines.push_back(request.method + " " + request.path);
    }
  }
  const std::string meetingPath = "/v1/meetings/" + meeting_;
  // The order shows the steps of generation: the template is confirmed, the preference is read and
  // saved, and then the transcript, both notes and the preference are read for the revisions the
  // job names. The POST comes last, so a failure in a step before it leaves no job behind.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "GET /v1/ai/standard-summary-template",
                       "GET /v1/users/me/summary-preferences",
                       "PATCH /v1/users/me/summary-preferences",
                       "GET " + meetingPath + "/transcript",
                       "GET " + meetingPath + "/notes/RAW",
                       "GET " + meetingPath + "/notes/ENHANCED",
                       "GET /v1/users/me/summary-preferences",
                       "POST " + meetingPath + "/summary-jobs",
                   }));
  const auto patch = requests("PATCH", "summary-preferences").at(0);
  EXPECT_EQ(json::parse(patch.body),
            json({{"expected_version", 1}, {"model_id", "norvale-standard"}}));
  EXPECT_EQ(patch.query.at("workspace_id"), kSummaryWorkspace);
  EXPECT_EQ(requests("GET", "/transcript").at(0).query.at("limit"), "200");
  const auto job = requests("POST", "/summary-jobs").at(0);
  // Each revision pins an input: transcript 5 from the fixed route, 0 for the raw and enhanced
  // notes that nobody has written. The service can thus tell when the job was asked for over
  // inputs that have since changed.
  EXPECT_EQ(json::parse(job.body), json({{"transcript_revision", 5},
                                         {"raw_revision", 0},
                                         {"expected_note_revision", 0},
                                         {"template_id", "a0140000-0000-4000-8000-000000000001"},
                                         {"template_revision", 1},
                                         {"model_id", "norvale-standard"},
                                         {"profile_revision", 3}}));
  ASSERT_TRUE(job.header("Idempotency-Key"));
  EXPECT_TRUE(crypto::UUID::isCanonical(*job.header("Idempotency-Key")));
  EXPECT_EQ(coordinator_->selectedSummaryModel(), "norvale-standard");
  EXPECT_EQ(summaries_->preferences()["model_id"], "norvale-standard");
  // The new job is announced to the application, although its candidate is not offered for an
  // automatic apply.
  ASSERT_EQ(handedOff_.size(), 1u);

  // Not an end-of-recording summary: it waits in the panel for APPLY.
  EXPECT_TRUE(offers_.empty());
  const std::string candidate = (*coordinator_->summaryCandidate())["id"];
  applyFromPanel(candidate);
  EXPECT_EQ(applied_, (std::vector<std::optional<std::int64_t>>{1}));
  EXPECT_EQ(summaries_->appliedWrites(), 1);
}

// A job request whose reply was lost may have made the job: pressing the
// button again sends the same request under the same key, so the service
// answers with that job instead of making a second one. A new request (other
// revisions) or one after an answered request takes a new key.
TEST_F(PanelGenerateTest, AGenerationRetriedAfterALostReplyKeepsItsKey) {
  finishedRecording();
  const std::string path = "/v1/meetings/" + meeting_ + "/summary-jobs";
  // The double makes the job and then drops the reply, so one job already exists when the user
  // presses again. The state is not READY after the first press because the coordinator has not
  // learnt of it.
  double_.service().script("POST", path, ScriptedReply::dropAfterHandling());
  generateWith("norvale-standard");
  EXPECT_NE(coordinator_->summaryState(), "READY");
  generateWith("norvale-standard");
  ASSERT_TRUE(runUntil([&] { return coordinator_->summaryState() == "READY"; }))
      << coordinator_->status();
  const auto jobs = requests("POST", "/summary-jobs");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].body, jobs[1].body);
  EXPECT_EQ(jobs[0].header("Idempotency-Key"), jobs[1].header("Idempotency-Key"));
  // Answered: the next press is a new request.
  generateWith("norvale-standard");
  // Both earlier requests concern one job, and the second of them was answered, so the kept key is
  // spent. The third press has the same model and template and still takes a new key.
  const auto after = requests("POST", "/summary-jobs");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_NE(after[2].header("Idempotency-Key"), after[1].header("Idempotency-Key"));
}

// The model is in the catalogue but unavailable, so the choice is refused after the preflight and
// before the preference is saved. The status comes from summaryFailure, not from the template
// branch of generation, which has a wording of its own.
TEST_F(PanelGenerateTest, AnUnavailableModelIsRefusedBeforeAnyWrite) {
  finishedRecording();
  generateWith("norvale-detailed");
  EXPECT_TRUE(requests("PATCH", "summary-preferences").empty());
  EXPECT_TRUE(requests("POST", "/summary-jobs").empty());
  EXPECT_EQ(coordinator_->status(),
            "要約を表示・生成できませんでした。モデル設定と入力を確認してください。（確認コード: "
            "summary.invalidState）");
}

// SELECT_MODEL takes the road of selectModelCommand: the same choice as a generation makes, but
// without its fence and without a job. The refused models come first, so the single success at the
// end also shows that a refusal does not block the next choice.
TEST_F(PanelGenerateTest, ChoosingAModelSavesItAsThePreferenceOnlyWhenItIsAvailable) {
  finishedRecording();
  struct Case {
    const char* model;
    bool saved;
  };
  const Case cases[] = {{"norvale-detailed", false},
                        {"unknown-model", false},
                        {"", false},
                        {"norvale-standard", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    double_.service().clearRequests();
    coordinator_->handle(coordinator_->epoch(), "SELECT_MODEL", {{"modelId", c.model}});
    ASSERT_TRUE(runUntil([&] { return !coordinator_->busy(); }));
    loop_.drain(50);
    // Counts are per case because the log is cleared at the top of the loop. A refused model must
    // not reach the service, since the preference is shared beyond this panel.
    EXPECT_EQ(requests("PATCH", "summary-preferences").size(), c.saved ? 1u : 0u);
    if (c.saved) {
      EXPECT_EQ(summaries_->preferences()["model_id"], c.model);
      EXPECT_EQ(coordinator_->snapshot()["selectedModelId"], c.model);
    } else {
      EXPECT_EQ(coordinator_->status(),
                "要約を表示・生成できませんでした。モデル設定と入力を確認してください。（確認コード"
                ": summary.invalidState）");
    }
  }
}

// A template listed, previewed and chosen in the panel is the one the job
// is made with.
TEST_F(PanelGenerateTest, AChosenTemplateIsTheOneTheSummaryIsMadeWith) {
  finishedRecording();
  const auto catalogue = [&](const std::string& action, json payload) {
    coordinator_->handleTemplateCatalogue(
        AudioCommand{coordinator_->epoch(), action, std::move(payload)}, [] { return true; });
    EXPECT_TRUE(
        runUntil([&] { return coordinator_->snapshot()["templates"]["loading"] == false; }, 20));
    loop_.drain(50);
    return coordinator_->snapshot()["templates"];
  };
  // Listing, previewing and selecting are separate commands, in this order. Each one refers to the
  // catalogue by revision, so the test passes on what the last answer showed.
  json templates = catalogue("LOAD_SUMMARY_TEMPLATES", {{"query", "商談"}, {"category", nullptr}});
  ASSERT_EQ(templates["items"].size(), 1u) << templates.dump();
  const json choice = {{"templateId", templates["items"][0]["id"]},
                       {"templateVersion", 1},
                       {"catalogRevision", templates["revision"]}};
  templates = catalogue("PREVIEW_SUMMARY_TEMPLATE", choice);
  ASSERT_TRUE(templates["detail"].is_object()) << templates.dump();
  // The page sends the catalogue revision it shows, which the preview moved.
  json selection = choice;
  selection["catalogRevision"] = templates["revision"];
  templates = catalogue("SELECT_SUMMARY_TEMPLATE", selection);
  ASSERT_EQ(templates["selection"]["availability"], "READY");

  double_.service().clearRequests();
  // Sent by hand and not through generateWith, because the selectionRevision ties the press to the
  // selection on screen. generateSummaryCommand and the preflight both look at it, so a page with
  // an older selection cannot start a job over the newer one.
  coordinator_->handle(
      coordinator_->epoch(), "GENERATE_SUMMARY",
      {{"modelId", "norvale-standard"}, {"selectionRevision", templates["selectionRevision"]}});
  ASSERT_TRUE(runUntil([&] { return !coordinator_->busy(); }));
  loop_.drain(50);
  EXPECT_EQ(
      requests("GET", "/v1/templates-recipes/" + choice["templateId"].get<std::string>()).size(),
      1u)
      << "the choice is confirmed with the service";
  const auto jobs = requests("POST", "/summary-jobs");
  ASSERT_EQ(jobs.size(), 1u) << coordinator_->status();
  const json body = json::parse(jobs[0].body);
  // The template and its revision are those chosen above, not the standard template that a
  // generation without a selection uses.
  EXPECT_EQ(body["template_id"], choice["templateId"]);
  EXPECT_EQ(body["template_revision"], 1);
}

TEST_F(PanelGenerateTest, AStandardTemplateOutOfFormStopsTheGeneration) {
  finishedRecording();
  // The id and revision are as usual, and a member too many is what spoils the reply. The
  // preflight fails with a template failure, so generation shows its request to check the inputs
  // and the template, and the job is not requested.
  double_.service().script(
      "GET", "/v1/ai/standard-summary-template",
      ScriptedReply::respond(servicedouble::Reply::json(
          200, {{"id", "a0140000-0000-4000-8000-000000000001"}, {"revision", 1}, {"extra", 1}})));
  generateWith("norvale-standard");
  EXPECT_TRUE(requests("POST", "/summary-jobs").empty());
  EXPECT_EQ(coordinator_->status(),
            "入力の保存とテンプレートを確認して、もう一度要約を作成してください。");
}

// summaryInputsReady is false during a recording, so generateSummaryCommand answers with a status
// line before it spawns anything. That is why the double must see no request at all, not even the
// template read.
TEST_F(PanelGenerateTest, NothingIsGeneratedWhileTheRecordingRuns) {
  captures_->setEndSummary("none");
  make();
  coordinator_->handle(coordinator_->epoch(), "START",
                       {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == "RECORDING"; }, 10s));
  double_.service().clearRequests();
  coordinator_->handle(coordinator_->epoch(), "GENERATE_SUMMARY",
                       {{"modelId", "norvale-standard"}});
  loop_.drain(50);
  EXPECT_EQ(coordinator_->status(),
            "入力の保存とテンプレートの選択を確認してから、要約を作成してください。");
  EXPECT_TRUE(double_.service().requests().empty());
}

// The panel's "end and summarise" and the note's generate footer: notes
// made from the recording go into the note without the user applying them,
// and their job request is sent again unchanged while its outcome is
// unknown.
class RecordingNotesTest : public PanelGenerateTest {
 public:
  // Records, then finishes with the request for notes.
  void recordAndFinish() {
    // Like recordAndEnd, but the recording ends with FINISH_AND_GENERATE. The footer is checked as
    // HIDDEN while the recording runs, before the notes have been asked for.
    coordinator_->handle(coordinator_->epoch(), "START",
                         {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
    ASSERT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == "RECORDING"; }, 10s))
        << coordinator_->status();
    sessionID_ = (*coordinator_->sessionInfo())["id"];
    EXPECT_EQ(coordinator_->recordingNotesFooterSnapshot().wire()["phase"], "HIDDEN");
    coordinator_->handle(coordinator_->epoch(), "FINISH_AND_GENERATE", json::object());
    ASSERT_TRUE(loop_.iterateUntil(
        [&] { return coordinator_->state() == "COMPLETED" && !coordinator_->busy(); }, 10s))
        << coordinator_->status();
  }
  // Compares the whole path: the shorter part used for the search also matches
  // "/v1/summary-jobs/{job}/apply", which would be counted as a job request once a candidate is
  // written.
  std::vector<servicedouble::RecordedRequest> jobRequests() {
    std::vector<servicedouble::RecordedRequest> jobs;
    for (auto& request : requests("POST", "/summary-jobs"))
      if (request.path == "/v1/meetings/" + meeting_ + "/summary-jobs") jobs.push_back(request);
    return jobs;
  }
  // The first control request whose action is END. If none was sent, the result is a null value,
  // which the caller's is_object check turns into a readable failure.
  json endBody() {
    for (const auto& request : requests("POST", "/control")) {
      json body = json::parse(request.body);
      if (body["action"] == "END") return body;
    }
    return nullptr;
  }
  // For tests that reach a job request without finishedRecording: the request reads the transcript
  // for its revision, and this gives it revision 5.
  void withTranscript() {
    double_.service().route(
        "GET", "/v1/meetings/{id}/transcript", [](const servicedouble::Request&) {
          return servicedouble::Reply::json(200, {{"revision", 5}, {"items", json::array()}});
        });
  }
};

// When the end itself can make the summary, the wish for notes travels in its summary_choice and
// the dispatch brings the job. The coordinator must then not request a job of its own, or the
// meeting would get two.
TEST_F(RecordingNotesTest, FinishingWithNotesAsksTheEndForASummaryAndWritesItOnce) {
  dispatchAfter(1);
  make();
  recordAndFinish();
  const json end = endBody();
  ASSERT_TRUE(end.is_object());
  ASSERT_TRUE(end.contains("summary_choice")) << end.dump();
  EXPECT_NE(end["summary_choice"].value("mode", ""), "SKIP") << end.dump();
  ASSERT_TRUE(runUntil([&] { return !results_.empty(); }));
  ASSERT_EQ(offers_.size(), 1u);
  EXPECT_TRUE(offers_[0].explicitlyRequested) << "the user asked for these notes";
  EXPECT_EQ(results_, std::vector<bool>{true});
  EXPECT_EQ(summaries_->appliedWrites(), 1);
  EXPECT_EQ(requests("POST", "/apply").size(), 1u);
  // The end made the job: nothing was requested beside it.
  EXPECT_TRUE(jobRequests().empty());
}

// Here the service makes no summary at the end, so the coordinator has to request the job itself
// once the recording is complete. The candidate is still written without a press on apply, because
// the user asked for it when finishing.
TEST_F(RecordingNotesTest, AnEndWithoutASummaryOfItsOwnRequestsTheJobAfterwards) {
  withTranscript();
  captures_->setEndSummary("none");
  make();
  recordAndFinish();
  ASSERT_TRUE(runUntil([&] { return !results_.empty(); }));
  const auto jobs = jobRequests();
  ASSERT_EQ(jobs.size(), 1u) << coordinator_->status();
  const json body = json::parse(jobs[0].body);
  EXPECT_EQ(body["transcript_revision"], 5);
  EXPECT_EQ(body["template_id"], "a0140000-0000-4000-8000-000000000001");
  // No model was chosen or read: the service picks its own.
  EXPECT_EQ(body["model_id"], nullptr) << body.dump();
  ASSERT_EQ(offers_.size(), 1u);
  EXPECT_TRUE(offers_[0].explicitlyRequested);
  EXPECT_EQ(results_, std::vector<bool>{true});
  EXPECT_EQ(summaries_->appliedWrites(), 1);
  // The request was answered, so it is no longer kept for a repeat.
  EXPECT_FALSE(coordinator_->recordingGenerationPendingForTesting());
}

// What becomes of the job request when its first send fails, and what the
// next press sends.
TEST_F(RecordingNotesTest, AJobRequestWithAnUnknownOutcomeIsSentAgainUnchanged) {
  // The question is whether the service may have made the job. After a 503 or a lost connection
  // that is open, so the request is kept; a 409 is a definite refusal, so it is dropped and the
  // next press starts afresh.
  struct Case {
    const char* name;
    std::function<ScriptedReply()> reply;
    bool kept;
    const char* status;
  };
  const Case cases[] = {
      {"service unavailable",
       [] {
         return ScriptedReply::respond(
             servicedouble::Reply::json(503, {{"error", {{"code", "UNAVAILABLE"}}}}));
       },
       true, "生成結果を確認できません。同じ生成操作を再試行して結果を確認してください。"},
      {"connection lost after the request", [] { return ScriptedReply::dropAfterHandling(); }, true,
       "生成結果を確認できません。同じ生成操作を再試行して結果を確認してください。"},
      {"refused for good",
       [] {
         return ScriptedReply::respond(
             servicedouble::Reply::json(409, {{"error", {{"code", "CONFLICT"}}}}));
       },
       false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old coordinator goes before its results are cleared. Left in place, the results of one
    // case would satisfy the wait for the next one straight away.
    coordinator_.reset();
    offers_.clear();
    results_.clear();
    withTranscript();
    captures_->setEndSummary("none");
    double_.service().script("POST", "/v1/meetings/{id}/summary-jobs", c.reply());
    make();
    recordAndFinish();
    ASSERT_TRUE(runUntil([&] { return !coordinator_->busy() && jobRequests().size() == 1; }));
    loop_.drain(50);
    EXPECT_EQ(coordinator_->recordingGenerationPendingForTesting(), c.kept);
    // The footer shows a failure in the three cases alike. Whether the request was kept shows only
    // in the pending flag and, for the two unknown outcomes, in the status line.
    EXPECT_EQ(coordinator_->recordingNotesFooterSnapshot().wire()["phase"], "FAILED");
    if (c.status) EXPECT_EQ(coordinator_->status(), c.status);
    EXPECT_TRUE(offers_.empty());

    // The user presses again.
    const std::size_t readsBefore = requests("GET", "/notes/RAW").size();
    coordinator_->generateRecordingNotes();
    ASSERT_TRUE(runUntil([&] { return !results_.empty(); })) << coordinator_->status();
    const auto jobs = jobRequests();
    ASSERT_EQ(jobs.size(), 2u);
    // A kept request goes out with its old body and key and reads no notes, since newer revisions
    // would change the body under the same key. A dropped one is built anew, which costs one more
    // read of the raw notes and takes a new key.
    if (c.kept) {
      EXPECT_EQ(jobs[0].body, jobs[1].body);
      EXPECT_EQ(jobs[0].header("Idempotency-Key"), jobs[1].header("Idempotency-Key"));
      EXPECT_EQ(requests("GET", "/notes/RAW").size(), readsBefore) << "a replay reads nothing";
    } else {
      EXPECT_NE(jobs[0].header("Idempotency-Key"), jobs[1].header("Idempotency-Key"));
      EXPECT_EQ(requests("GET", "/notes/RAW").size(), readsBefore + 1);
    }
    EXPECT_EQ(results_, std::vector<bool>{true});
    EXPECT_FALSE(coordinator_->recordingGenerationPendingForTesting());
    // The count of one job request at the top of the next case holds only if the log starts empty.
    double_.service().clearRequests();
  }
}

TEST_F(RecordingNotesTest, ACandidateOnOfferIsReReadAndWrittenWithoutANewJob) {
  // The candidate comes from the panel's own generation and waits for the user. Asking for
  // recording notes then turns that waiting candidate into one that is written, so a second job
  // would only repeat work already done.
  withTranscript();
  captures_->setEndSummary("none");
  make();
  recordAndEnd();
  loop_.run(executor_, coordinator_->refreshSummaryModels(coordinator_->epoch()), 10s);
  generateWith("norvale-standard");
  ASSERT_TRUE(runUntil([&] { return coordinator_->summaryState() == "READY"; }));
  EXPECT_TRUE(offers_.empty()) << "the panel's own candidate waits for the user";
  // Cleared after the panel's job is ready, so the empty list below speaks of
  // generateRecordingNotes alone.
  double_.service().clearRequests();

  coordinator_->generateRecordingNotes();
  ASSERT_TRUE(runUntil([&] { return !results_.empty(); })) << coordinator_->status();
  EXPECT_TRUE(jobRequests().empty());
  EXPECT_EQ(results_, std::vector<bool>{true});
  EXPECT_EQ(summaries_->appliedWrites(), 1);
}

// The enhance footer: the job is made only while the raw notes are still
// those the editor handed over, and its candidate names the operation.
TEST_F(RecordingNotesTest, EnhancingNeedsTheRawNotesTheEditorHandedOver) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> handedRevision;
    const char* text;
    bool requested;
  };
  // The stored raw note is at revision 4. A handed revision of 4 matches and a missing one is not
  // compared, so both lead to a job; 3 is out of date. In the last case the revision matches but
  // the text is only blanks and a line break, which leaves nothing to enhance.
  const Case cases[] = {
      {"same revision", 4, "議題: 予算", true},
      {"no revision handed over", std::nullopt, "議題: 予算", true},
      {"raw notes moved on", 3, "議題: 予算", false},
      {"raw notes emptied meanwhile", 4, " \u3000\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator_.reset();
    offers_.clear();
    results_.clear();
    withTranscript();
    captures_->setEndSummary("none");
    // A copy of the stored note is changed and put back, before make(), so the coordinator meets
    // revision 4 from the start.
    json raw = *meetings_->note(meeting_, "RAW");
    raw["revision"] = 4;
    raw["blocks"] = json::array(
        {{{"block",
           {{"id", "5f0e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b"},
            {"parent_id", nullptr},
            {"kind", "PARAGRAPH"},
            {"level", nullptr},
            {"checked", nullptr},
            {"inlines", {{{"text", c.text}, {"marks", json::array()}, {"href", nullptr}}}},
            {"image_attachment_id", nullptr}}},
          {"version", 1}}});
    meetings_->setNote(meeting_, "RAW", raw);
    make();
    recordAndEnd();
    double_.service().clearRequests();
    // The footer offers ENHANCE only when the memo has content and the note side can prepare it,
    // so both are set before the action is checked.
    coordinator_->setRawMeaningful(true);
    note_->enhancePreparable = true;
    EXPECT_EQ(coordinator_->recordingNotesFooterSnapshot().wire()["action"], "ENHANCE");
    const std::string operation = "7d0f1c7e-4b9a-4d6c-8f3e-2a1b0c9d8e7f";
    coordinator_->enhanceNotes(operation, c.handedRevision, [] { return true; });
    // A refused case brings no result, so for it the wait ends when the coordinator is idle.
    // Waiting for results_ in both kinds would run into the limit.
    ASSERT_TRUE(
        runUntil([&] { return !coordinator_->busy() && (!results_.empty() || !c.requested); }));
    loop_.drain(50);
    // The raw note is read once whether or not a job follows, because this read is what the handed
    // revision and the text are checked against.
    EXPECT_EQ(requests("GET", "/notes/RAW").size(), 1u);
    EXPECT_EQ(jobRequests().size(), c.requested ? 1u : 0u) << coordinator_->status();
    if (c.requested) {
      ASSERT_EQ(offers_.size(), 1u);
      // The operation id travels from the enhance request to the offer, so the application can
      // tell which handed-over memo the summary was made from. Once written, no operation is
      // pending.
      EXPECT_EQ(offers_[0].inputOperation, std::optional(operation));
      EXPECT_EQ(results_, std::vector<bool>{true});
      EXPECT_EQ(coordinator_->pendingEnhanceOperation(), std::nullopt);
    } else {
      EXPECT_TRUE(offers_.empty());
      EXPECT_EQ(coordinator_->recordingNotesFooterSnapshot().wire()["phase"], "FAILED");
    }
    double_.service().clearRequests();
  }
}

// A template chosen outside the panel (the note's summary menu) is fixed
// for the next generation only while nothing else is under way, and a
// generation whose outcome is owed keeps its own template.
TEST_F(RecordingNotesTest, ATemplateChosenOutsideThePanelWaitsForThePendingGeneration) {
  withTranscript();
  captures_->setEndSummary("none");
  // One refusal with 503 leaves the outcome of the job request unknown. That is the pending
  // generation the cases further down are tried against.
  double_.service().script("POST", "/v1/meetings/{id}/summary-jobs",
                           ScriptedReply::respond(servicedouble::Reply::json(
                               503, {{"error", {{"code", "UNAVAILABLE"}}}})));
  make();
  coordinator_->handle(coordinator_->epoch(), "START",
                       {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  ASSERT_TRUE(loop_.iterateUntil([&] { return coordinator_->state() == "RECORDING"; }, 10s));
  // Even no particular template is refused while the recording runs; the answer depends on what is
  // under way, not on which template is named.
  EXPECT_FALSE(coordinator_->prepareSummaryTemplateChoice(std::nullopt));
  EXPECT_EQ(coordinator_->status(),
            "前の録音・要約処理が終わってからテンプレートを選んでください。（確認コード: "
            "SUMMARY_OPERATION_PENDING）");

  coordinator_->handle(coordinator_->epoch(), "FINISH_AND_GENERATE", json::object());
  ASSERT_TRUE(runUntil([&] {
    return coordinator_->state() == "COMPLETED" && !coordinator_->busy() &&
           coordinator_->recordingGenerationPendingForTesting();
  }));
  loop_.drain(50);
  // The kept request already names the standard template. Its body must not change on a repeat, so
  // this id decides which choices can still be accepted.
  EXPECT_EQ(coordinator_->pendingSummaryTemplateID(),
            std::optional<std::string>("a0140000-0000-4000-8000-000000000001"));
  const SummaryTemplateChoice standard{"a0140000-0000-4000-8000-000000000001", 1, "標準"};
  const SummaryTemplateChoice other{"0b6c2f7e-1a2b-4c3d-8e4f-5a6b7c8d9e0f", 2, "商談"};
  struct Case {
    const char* name;
    std::optional<SummaryTemplateChoice> choice;
    bool accepted;
  };
  // No template and the standard one by name both agree with the kept request. Another template
  // would need a different body under the same key, so it is turned away until the outcome is
  // known.
  const Case cases[] = {
      {"no template: the standard one again", std::nullopt, true},
      {"the standard template named", standard, true},
      {"another template", other, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(coordinator_->prepareSummaryTemplateChoice(c.choice), c.accepted);
    if (!c.accepted)
      EXPECT_EQ(coordinator_->status(),
                "前の要約の生成・反映結果を確認してから、別のテンプレートを選んでください。同じ操作"
                "の再試行では元のテンプレートを保持します。（確認コード: "
                "SUMMARY_OUTCOME_UNKNOWN）");
    // Neither answer touches the kept request: an accepted choice does not send it and a refused
    // one does not drop it.
    EXPECT_TRUE(coordinator_->recordingGenerationPendingForTesting());
  }
}

}  // namespace
}  // namespace norvale

namespace norvale {
namespace coordinatortemplatehookstest {

// A template editor that records what reaches it; its answers are the
// test's. Its projection is empty unless a test fills it (the panel page
// does not take the editor's entries yet).
class FakeTemplateEditing final : public PanelTemplateEditing {
 public:
  // Asks the catalogue for its consent at once and keeps the answer, but stores the presentation
  // check unasked, so a test can call it later, when the panel or the coordinator has changed.
  void handle(const AudioCommand& command, std::function<bool(const AudioCommand&)> catalogueAllows,
              std::function<bool()> presentationCurrent) override {
    handled.push_back(command.action);
    allowed = catalogueAllows(command);
    presentation = std::move(presentationCurrent);
  }
  void refreshInventory() override { ++inventoryReads; }
  json projection() const override { return projected; }
  bool invalid() const override { return invalidated; }
  bool current() const override { return isCurrent; }
  std::string status() const override { return line; }
  std::int64_t entryFailureRevision() const override { return entryFailures; }
  bool isOpening() const override { return false; }
  void suspendPresentation() override {}

  std::vector<std::string> handled;
  // Empty until the first command arrives, which keeps a command that never came apart from one
  // the catalogue refused.
  std::optional<bool> allowed;
  std::function<bool()> presentation;
  int inventoryReads = 0;
  json projected = json::object();
  bool invalidated = false;
  bool isCurrent = true;
  std::string line;
  std::int64_t entryFailures = 0;
};

class TemplateHooksTest : public SummaryCoordinatorTest {
 public:
  // The editor is attached before the first refresh, so it is in place when the templates entry
  // first appears in the snapshot.
  void open() {
    make();
    coordinator_->attachTemplateEditing(editing_);
    coordinator_->refreshSummaryDetails();
    ASSERT_TRUE(runUntil([&] { return coordinator_->snapshot().contains("templates"); }, 20));
    loop_.drain(50);
  }
  json templates() const { return coordinator_->snapshot()["templates"]; }
  std::size_t listReads() { return requests("GET", "/v1/templates-recipes").size(); }

  std::shared_ptr<FakeTemplateEditing> editing_ = std::make_shared<FakeTemplateEditing>();
};

// Two checks guard the editor: the coordinator drops commands of an older epoch or an ended panel,
// and the catalogue's consent says whether the editor may act on one that gets through. A refused
// command still reaches the editor, which sees the refusal.
TEST_F(TemplateHooksTest, EditorCommandsReachTheEditorWithTheCataloguesConsent) {
  open();
  EXPECT_EQ(templates()["editingAvailable"], true);
  const std::int64_t epoch = coordinator_->epoch();
  coordinator_->handle(epoch - 1, "NEW_TEMPLATE", json::object());
  EXPECT_TRUE(editing_->handled.empty()) << "a command of an older panel state";
  coordinator_->handle(epoch, "NEW_TEMPLATE", json::object());
  ASSERT_EQ(editing_->handled, std::vector<std::string>{"NEW_TEMPLATE"});
  EXPECT_EQ(editing_->allowed, true);
  ASSERT_TRUE(editing_->presentation);
  EXPECT_TRUE(editing_->presentation());

  // A template the catalogue does not list is not the catalogue's to hand.
  coordinator_->handle(epoch, "EDIT_TEMPLATE",
                       {{"itemId", "0b6c2f7e-1a2b-4c3d-8e4f-5a6b7c8d9e0f"},
                        {"itemVersion", 1},
                        {"catalogRevision", templates()["revision"]}});
  // The revision is current, so the unknown template id alone is what makes the catalogue refuse.
  EXPECT_EQ(editing_->allowed, false);

  // Editing that ended is no longer offered, nor consented to.
  editing_->invalidated = true;
  EXPECT_EQ(templates()["editingAvailable"], false);
  coordinator_->handle(epoch, "NEW_TEMPLATE", json::object());
  EXPECT_EQ(editing_->allowed, false);

  // What the editor kept for later answers false once the panel moved on.
  const std::function<bool()> kept = editing_->presentation;
  // The editor may hold the presentation check longer than the panel lives. It must turn false
  // when the panel ends, and must still be callable after the coordinator is destroyed, so it
  // cannot rest on a plain pointer to it; the summary state's self is held weakly for this.
  coordinator_->invalidate();
  EXPECT_FALSE(kept());
  const std::size_t handled = editing_->handled.size();
  coordinator_->handle(coordinator_->epoch(), "NEW_TEMPLATE", json::object());
  EXPECT_EQ(editing_->handled.size(), handled);
  coordinator_.reset();
  EXPECT_FALSE(kept()) << "nor once the coordinator is gone";
}

TEST_F(TemplateHooksTest, CatalogueCommandsPassTheEpochAndPresentationGates) {
  open();
  const json load = {{"query", ""}, {"category", nullptr}};
  const std::int64_t epoch = coordinator_->epoch();
  struct Case {
    const char* name;
    std::int64_t epoch;
    bool presented;
    bool read;
  };
  // Three combinations of epoch and presentation, with only the last passing both gates. The first
  // fails on the epoch although the page is shown, the second on the presentation although the
  // epoch is current.
  const Case cases[] = {
      {"an older panel state", epoch - 1, true, false},
      {"a presentation no longer shown", epoch, false, false},
      {"the current panel", epoch, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t reads = listReads();
    const int inventory = editing_->inventoryReads;
    coordinator_->handleTemplateCatalogue(AudioCommand{c.epoch, "LOAD_SUMMARY_TEMPLATES", load},
                                          [&] { return c.presented; });
    // A refused command starts no loading, so this can hold at once. The drain after it gives a
    // read that should not happen the time to reach the log.
    ASSERT_TRUE(runUntil([&] { return templates()["loading"] == false; }));
    loop_.drain(50);
    // The draft inventory is read before the list, even when the list then
    // is not.
    EXPECT_EQ(editing_->inventoryReads, inventory + (c.read ? 1 : 0));
    EXPECT_EQ(listReads() > reads, c.read);
  }
  // The panel's own handler routes the catalogue commands the same way.
  const std::size_t reads = listReads();
  // This goes through handle, which takes no presentation check from the caller. The new query in
  // the snapshot shows that the command arrived with its payload, not just that a list was read.
  coordinator_->handle(epoch, "LOAD_SUMMARY_TEMPLATES", {{"query", "x"}, {"category", nullptr}});
  ASSERT_TRUE(runUntil([&] { return templates()["loading"] == false && listReads() > reads; }));
  EXPECT_EQ(templates()["query"], "x");
}

TEST_F(TemplateHooksTest, AnEditorEntryFailureIsShownInTheCatalogueOnce) {
  open();
  // Compared as a difference below, since opening the panel may already have moved the revision.
  const std::int64_t revision = templates()["revision"];
  editing_->line = "テンプレートを開けませんでした。";
  // The coordinator remembers the last failure revision it has shown, starting at 0. Going to 1
  // makes this failure new, while the second publish finds 1 again and leaves the catalogue as it
  // is.
  editing_->entryFailures = 1;
  coordinator_->publishTemplateEditing();
  EXPECT_EQ(templates()["status"], "テンプレートを開けませんでした。");
  EXPECT_EQ(templates()["revision"], revision + 1);
  // The editor's status also leads the panel's status line.
  EXPECT_EQ(coordinator_->snapshot()["status"], "テンプレートを開けませんでした。");
  const std::size_t publications = published_.size();
  coordinator_->publishTemplateEditing();
  EXPECT_EQ(templates()["revision"], revision + 1) << "the same failure is shown once";
  EXPECT_EQ(published_.size(), publications + 1) << "but every change is published";
}

TEST_F(TemplateHooksTest, TheEditorsEntriesJoinThePanelStateAndEmptyWhenItIsInactive) {
  open();
  // Set straight on the fake and read through snapshot(), which asks the editor anew, so the
  // entries show without a publication.
  editing_->projected = {{"templateDraftInventory", json::array({"d1"})},
                         {"templateOperation", {{"kind", "SAVE"}}}};
  json state = coordinator_->snapshot();
  EXPECT_EQ(state["templateDraftInventory"], json::array({"d1"}));
  EXPECT_EQ(state["templateOperation"], json({{"kind", "SAVE"}}));
  editing_->projected = json::object();
  coordinator_->invalidate();
  // The editor still has entries and a status line after the panel has ended. The snapshot must
  // not pass them on: the list is empty, the operation is null and the status stays the panel's
  // own.
  editing_->projected = {{"templateDraftInventory", json::array({"d1"})},
                         {"templateOperation", {{"kind", "SAVE"}}}};
  editing_->line = "保存中です。";
  state = coordinator_->snapshot();
  EXPECT_EQ(state["templateDraftInventory"], json::array());
  EXPECT_EQ(state["templateOperation"], nullptr);
  EXPECT_NE(state["status"], "保存中です。");
  editing_->projected = json::object();
}

TEST(TemplateOnlySnapshotTest, ADetachedEditorGetsAWholePanelStateOfItsOwn) {
  struct Case {
    const char* name;
    bool invalidated;
    bool current;
    bool editable;
  };
  // Editing is possible only when it has not ended and the editor belongs to the current account.
  // The two failing rows break one condition each.
  const Case cases[] = {
      {"editing", false, true, true},
      {"editing ended", true, true, false},
      {"another account", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTemplateEditing service;
    service.invalidated = c.invalidated;
    service.isCurrent = c.current;
    // A static call, without a coordinator: the editor can outlive the panel it was opened from
    // and still needs a state the page can show. The epoch is the number handed in.
    const json state = NativeAudioFlowCoordinator::templateOnlySnapshot(service, 7);
    EXPECT_EQ(state.size(), 28u);
    EXPECT_EQ(state["epoch"], 7);
    EXPECT_EQ(state["active"], c.editable);
    EXPECT_EQ(state["templates"]["editingAvailable"], c.editable);
    EXPECT_EQ(state["templates"]["tab"], "MINE");
    EXPECT_EQ(state["preferredSources"], c.editable ? json::array({"MIC"}) : json::array());
    EXPECT_EQ(state["status"],
              "ノートを利用できなくなりました。テンプレートの編集内容を保存して閉じてください。");
    // The same check as for an ordinary panel state, so the page does not need a second form for a
    // detached editor.
    EXPECT_NO_THROW(validateAudioPanelState(state)) << state.dump();
  }
  FakeTemplateEditing service;
  // The editor's entries replace the defaults, as captureState shows, with one exception:
  // canSelect becomes false, since no panel is left in which a template could be selected. The
  // editor's own status line takes the place of the default sentence.
  service.projected = {{"templateEditor", {{"canSelect", true}, {"name", "<b>x</b>"}}},
                       {"captureState", "RECORDING"}};
  service.line = "下書きを保存しました。";
  const json state = NativeAudioFlowCoordinator::templateOnlySnapshot(service, 3);
  EXPECT_EQ(state["templateEditor"], json({{"canSelect", false}, {"name", "<b>x</b>"}}));
  EXPECT_EQ(state["captureState"], "RECORDING") << "the editor's entries are written over";
  EXPECT_EQ(state["status"], "下書きを保存しました。");
}

TEST_F(SummaryCoordinatorTest, WhatTheNoteSideLearntChangesTheNotesFooterOnce) {
  make();
  EXPECT_FALSE(coordinator_->summaryTranscriptAvailable());
  const auto saved = coordinator_->savedSummaryAvailable();
  struct Case {
    const char* name;
    std::optional<bool> transcript;
    std::optional<bool> savedSummary;
    bool expectedTranscript;
    std::optional<bool> expectedSaved;
    bool publishes;
  };
  // The rows run on one coordinator and build on each other. An empty value means nothing was
  // learnt and keeps what is known, so row four sets the saved summary while the transcript from
  // row two stays true; false is an answer and withdraws it.
  const Case cases[] = {
      {"nothing told", std::nullopt, std::nullopt, false, saved, false},
      {"a transcript exists", true, std::nullopt, true, saved, true},
      {"the same again", true, std::nullopt, true, saved, false},
      {"a saved summary exists", std::nullopt, true, true, true, true},
      {"both withdrawn", false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t publications = published_.size();
    coordinator_->updateSummaryAvailability(c.transcript, c.savedSummary);
    EXPECT_EQ(coordinator_->summaryTranscriptAvailable(), c.expectedTranscript);
    EXPECT_EQ(coordinator_->savedSummaryAvailable(), c.expectedSaved);
    // One publication for a change, even when both values change together, and none when nothing
    // differs. The row that repeats the transcript would otherwise publish the same state again.
    EXPECT_EQ(published_.size(), publications + (c.publishes ? 1 : 0));
  }
  coordinator_->invalidate();
  // Both values are true and differ from the last row, so only the ended coordinator can be the
  // reason that nothing is taken over.
  coordinator_->updateSummaryAvailability(true, true);
  EXPECT_FALSE(coordinator_->summaryTranscriptAvailable()) << "an ended coordinator learns nothing";
}

TEST_F(SummaryCoordinatorTest, AFailedEnhancePreparationIsShownInThePanelAndTheFooter) {
  make();
  // The footer shows the preparation only if it has something to offer: a memo with content, a
  // note side able to prepare it and, told explicitly here, no saved summary.
  coordinator_->setRawMeaningful(true);
  note_->enhancePreparable = true;
  // The note has no saved summary: the footer offers notes from the memo.
  coordinator_->updateSummaryAvailability(std::nullopt, false);
  coordinator_->setEnhancePreparing(true);
  EXPECT_EQ(coordinator_->recordingNotesFooterSnapshot().wire()["phase"], "PREPARING");
  // Lowers the preparing mark and raises the failure together with the message, so the footer goes
  // from PREPARING to FAILED. The same line must reach the panel's snapshot, and the generation
  // snapshot must agree with the footer.
  coordinator_->enhancePreparationFailed("メモを保存できませんでした。");
  EXPECT_EQ(coordinator_->status(), "メモを保存できませんでした。");
  EXPECT_EQ(coordinator_->snapshot()["status"], "メモを保存できませんでした。");
  EXPECT_EQ(coordinator_->recordingNotesFooterSnapshot().wire()["phase"], "FAILED");
  EXPECT_EQ(coordinator_->summaryGenerationSnapshot().phase, "FAILED");
}

}  // namespace coordinatortemplatehookstest
}  // namespace norvale
