/*
 * Plays the service's answers about an ended recording from a script and checks what the dispatch
 * tells its host. A test hands a record to adopt and, where later reads matter, runs the manual
 * executor until it is idle. Reads take their answers from a queue and waits move a fake clock, so
 * the 120 s window passes without real waiting. The fake host keeps the paths, jobs and counters
 * that the checks look at. Work queued in the scope does not run before settle, which lets a test
 * withdraw a dispatch or make the panel stale between adopting and reading.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/recording/coordinator/EndSummaryDispatch.h"
#include "features/recording/coordinator/EndSummaryDispatchHost.h"
#include "features/recording/panel/rules/CaptureSummaryObservationBudget.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {
// Named apart from the other tests built in the same unit.
namespace end_dispatch {

using json = nlohmann::json;

constexpr const char* kMeeting = "55555555-5555-4555-8555-555555555555";
constexpr const char* kSession = "66666666-6666-4666-8666-666666666666";
constexpr const char* kJob = "77777777-7777-4777-8777-777777777777";
// The clock starts at 50 s rather than zero, so elapsed time has to be taken as a difference from
// this value.
constexpr std::uint64_t kStartNS = 50'000'000'000;

// The job id appears only with JOB_CREATED and the error code only with FAILED; otherwise both
// keys are present and null.
json decision(const std::string& state) {
  json d = {{"state", state}, {"job_id", nullptr}, {"error_code", nullptr}};
  if (state == "JOB_CREATED") d["job_id"] = kJob;
  if (state == "FAILED") d["error_code"] = "MODEL_UNAVAILABLE";
  return d;
}

// The record of the ended capture session, with the service's decision.
json session(const std::string& decided, const std::string& state = "ENDED",
             const std::string& capture = "COMPLETE") {
  json record = {{"id", kSession},
                 {"meeting_id", kMeeting},
                 {"state", state},
                 {"capture_state", capture},
                 {"summary_dispatch", decision(decided)}};
  // A created job is named twice, here and inside summary_dispatch, so a test can make the two
  // disagree by changing one of them.
  if (decided == "JOB_CREATED") record["summary_job_id"] = kJob;
  return record;
}

// Works on its own copy of the record. A key that session() does not write, such as
// has_unconfirmed_input, is added, and a nullptr value leaves the key present as JSON null.
json with(json record, const std::string& key, json value) {
  record[key] = std::move(value);
  return record;
}

// One answer of a session read: the record, or a failure.
struct Answer {
  json record;
  // When set, it wins over the record, which is then ignored.
  std::exception_ptr failure;
};

// An ended recording whose session reads answer from a script (its last
// answer repeats) and whose clock moves only while the dispatch waits.
class EndedRecording final : public EndSummaryDispatchHost {
 public:
  bool isCurrent = true;
  bool localInputUnconfirmed = false;
  std::deque<Answer> reads;
  std::uint64_t nowNS = kStartNS;

  std::vector<std::string> readPaths;
  // Begins as IDLE, so a test that expects IDLE passes whether the dispatch set that state or left
  // it alone.
  std::string summaryState = "IDLE";
  std::string status;
  int notesFailures = 0;
  // Job id and whether the user asked for it, in the order reported.
  std::vector<std::pair<std::string, bool>> jobs;
  int failures = 0;

  // Epoch 1 is the only one that counts as current, matching the epoch that adopt and refresh are
  // given in these tests.
  bool current(std::int64_t e) const override { return isCurrent && e == 1; }
  bool inputUnconfirmed() const override { return localInputUnconfirmed; }
  Task<json> read(std::string path, std::int64_t) override {
    // Recorded before any failure is thrown, so failed reads count in readPaths too.
    readPaths.push_back(path);
    if (reads.empty()) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidReceipt);
    // Copied, because the pop on the next line destroys the front element.
    Answer a = reads.front();
    if (reads.size() > 1) reads.pop_front();
    if (a.failure) std::rethrow_exception(a.failure);
    co_return a.record;
  }
  Task<void> sleepNS(std::uint64_t ns) override {
    // The wait ends at once and only advances the clock: a 2 s wait adds 2'000'000'000 ns. Reads
    // themselves take no time.
    nowNS += ns;
    co_return;
  }
  void setSummaryState(SummaryProgress state) override {
    summaryState = std::string(wireName(state));
  }
  void setStatus(std::string s) override { status = std::move(s); }
  void recordingNotesFailed() override { ++notesFailures; }
  void publish() override {}
  void jobCreated(const std::string& job, std::int64_t, bool explicitlyRequested) override {
    jobs.emplace_back(job, explicitlyRequested);
  }
  void dispatchFailed(std::exception_ptr, std::int64_t) override { ++failures; }
};

// One ended recording and the dispatch that follows it.
struct Following {
  // Members are built in this order: the scope needs the executor, and the dispatch keeps
  // references to the recording and the scope, so it must stay last.
  ManualExecutor executor;
  TaskScope scope{executor};
  EndedRecording recording;
  EndSummaryDispatch dispatch{
      EndSummaryDispatch::Environment{kMeeting, [this] { return recording.nowNS; }}, recording,
      scope};

  void adopt(const json& record, bool explicitlyRequested = false) {
    dispatch.adopt(record, kSession, 1, explicitlyRequested);
  }
  void settle() { executor.runUntilIdle(); }
};

// Matches anywhere in the text, so a test can pin a code or phrase without fixing the wording
// around it.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What the ended session says decides the panel: a job to follow, a
// decision said in the panel, or an odd record shown as such and read
// again.
TEST(EndSummaryDispatchTest, ReadsTheDecisionOfTheEndedSession) {
  struct Case {
    const char* name;
    json record;
    bool localUnconfirmed;
    std::string summaryState;
    std::string statusPart;
    bool notesFailed;
    bool jobCreated;
    bool pending;
  };
  // Three outcomes are told apart: a decision that ends the following, a job handed over, and an
  // odd record that stays pending as QUEUED. For example, the string "no" as the unconfirmed flag
  // is neither true nor false, so the record counts as invalid, not as confirmed input.
  const std::vector<Case> cases = {
      {"still deciding", session("PENDING"), false, "QUEUED", "要約を準備しています", false, false,
       true},
      {"skipped", session("SKIPPED"), false, "IDLE", "自動生成していません", false, false, false},
      {"failed", session("FAILED"), false, "FAILED", "", true, false, false},
      {"job made", session("JOB_CREATED"), false, "IDLE", "", false, true, false},
      {"job made, capture completed", session("JOB_CREATED", "ENDED", "COMPLETED"), false, "IDLE",
       "", false, true, false},
      {"ended abnormally", session("JOB_CREATED", "ENDED_ABNORMAL"), false, "IDLE", "", true, false,
       false},
      {"unconfirmed input at the service",
       with(session("JOB_CREATED"), "has_unconfirmed_input", true), false, "IDLE", "未確定の音声",
       true, false, false},
      {"unconfirmed input here", session("JOB_CREATED"), true, "IDLE", "未確定の音声", true, false,
       false},
      {"confirmed input", with(session("JOB_CREATED"), "has_unconfirmed_input", false), false,
       "IDLE", "", false, true, false},
      {"odd unconfirmed flag", with(session("JOB_CREATED"), "has_unconfirmed_input", "no"), false,
       "QUEUED", "SUMMARY_DISPATCH_INVALID", false, false, true},
      {"session still recording", session("JOB_CREATED", "RECORDING"), false, "QUEUED",
       "SUMMARY_DISPATCH_INVALID", false, false, true},
      {"capture incomplete", session("JOB_CREATED", "ENDED", "PARTIAL"), false, "QUEUED",
       "SUMMARY_DISPATCH_INVALID", false, false, true},
      {"job not named by the session", with(session("JOB_CREATED"), "summary_job_id", nullptr),
       false, "QUEUED", "SUMMARY_DISPATCH_INVALID", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Following f;
    f.recording.localInputUnconfirmed = c.localUnconfirmed;
    // Asks explicitly so that the job check below also proves the flag reaches the host. The
    // executor is not run, so the checks see what adopt does by itself.
    f.adopt(c.record, true);
    // Ownership outlasts the decision: even a skipped or failed dispatch stays owned until
    // withdrawn, and only pending tells them apart.
    EXPECT_TRUE(f.dispatch.owned());
    EXPECT_EQ(f.recording.summaryState, c.summaryState);
    EXPECT_TRUE(contains(f.recording.status, c.statusPart)) << f.recording.status;
    EXPECT_EQ(f.recording.notesFailures, c.notesFailed ? 1 : 0);
    const std::vector<std::pair<std::string, bool>> none;
    const std::vector<std::pair<std::string, bool>> madeJob = {{kJob, true}};
    EXPECT_EQ(f.recording.jobs, c.jobCreated ? madeJob : none);
    EXPECT_EQ(f.dispatch.pending(), c.pending);
  }
}

// Only the record of this meeting's session is taken, and only while the
// panel may act.
TEST(EndSummaryDispatchTest, TakesOnlyThisSessionsRecordWhileCurrent) {
  struct Case {
    const char* name;
    json record;
    bool current;
  };
  // The first two records carry well-formed ids in the wrong place; the last has the right record
  // but a host that is not current.
  const std::vector<Case> cases = {
      {"another meeting", with(session("JOB_CREATED"), "meeting_id", kSession), true},
      {"another session", with(session("JOB_CREATED"), "id", kMeeting), true},
      {"empty record", json::object(), true},
      {"a panel that may not act", session("JOB_CREATED"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Following f;
    f.recording.isCurrent = c.current;
    f.adopt(c.record);
    EXPECT_FALSE(f.dispatch.owned());
    EXPECT_TRUE(f.recording.jobs.empty());
    EXPECT_TRUE(f.recording.status.empty());
  }
}

// A pending decision is read again until it is made or the window of
// reads is spent; the user's refresh reads past the window.
TEST(EndSummaryDispatchTest, ReadsAPendingDecisionAgainWithinItsWindow) {
  struct Case {
    const char* name;
    int decidedOnRead;  // 0: never
    std::size_t reads;
  };
  const std::vector<Case> cases = {
      {"decided on the third read", 3, 3},
      {"never decided", 0, CaptureSummaryObservationBudget::maximumReads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Following f;
    // With decidedOnRead 3 this queues two pending answers and the job comes third. With 0 it
    // queues a single pending answer, which the host repeats for as long as it is read.
    for (int read = 1; read < (c.decidedOnRead ? c.decidedOnRead : 2); ++read)
      f.recording.reads.push_back({session("PENDING"), nullptr});
    if (c.decidedOnRead) f.recording.reads.push_back({session("JOB_CREATED"), nullptr});
    f.adopt(session("PENDING"));
    f.settle();

    // The record given to adopt is not a read, so the count covers only what the dispatch fetched
    // itself.
    EXPECT_EQ(f.recording.readPaths.size(), c.reads);
    EXPECT_EQ(f.recording.readPaths.front(), std::string("/v1/capture-sessions/") + kSession);
    EXPECT_LE(f.recording.nowNS - kStartNS, CaptureSummaryObservationBudget::maximumAgeNS);
    EXPECT_EQ(f.recording.jobs.size(), c.decidedOnRead ? 1u : 0u);
    EXPECT_EQ(f.dispatch.pending(), !c.decidedOnRead);
    if (c.decidedOnRead) continue;
    EXPECT_TRUE(contains(f.recording.status, "SUMMARY_DISPATCH_PENDING"));

    // Replaces the repeating pending answer, so the very next read finds the job.
    f.recording.reads = {{session("JOB_CREATED"), nullptr}};
    f.scope.spawn(f.dispatch.refresh(1));
    f.settle();
    // Exactly one more read: the refresh works although the automatic reads are used up.
    EXPECT_EQ(f.recording.readPaths.size(), c.reads + 1);
    EXPECT_EQ(f.recording.jobs.size(), 1u);
    EXPECT_FALSE(f.dispatch.pending());
  }
}

// A read that fails for good fails the summary stage (whose owner ends
// the panel's epoch); any other failure or an odd reply is said and the
// decision read again.
TEST(EndSummaryDispatchTest, ReadsAgainAfterAFailureThatPasses) {
  struct Case {
    const char* name;
    Answer first;
    bool failsForGood;
  };
  const std::vector<Case> cases = {
      {"session gone", {json(), std::make_exception_ptr(HTTPFailure(404))}, true},
      {"access withdrawn", {json(), std::make_exception_ptr(HTTPFailure(403))}, true},
      {"server error", {json(), std::make_exception_ptr(HTTPFailure(500))}, false},
      {"reply of another session", {with(session("JOB_CREATED"), "id", kMeeting), nullptr}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Following f;
    // The first read gets the case's answer and the second the finished job.
    f.recording.reads = {c.first, {session("JOB_CREATED"), nullptr}};
    f.adopt(session("PENDING"));
    f.settle();

    EXPECT_EQ(f.recording.failures, c.failsForGood ? 1 : 0);
    // The code is still in the status after the job arrives, since this host's jobCreated leaves
    // the status alone.
    EXPECT_EQ(contains(f.recording.status, "SUMMARY_DISPATCH_UNCONFIRMED"), !c.failsForGood);
    // Holds for 404 and 403 as well: this host only counts dispatchFailed and stays current, so
    // the following goes on to the second answer.
    EXPECT_EQ(f.recording.readPaths.size(), 2u);
    EXPECT_EQ(f.recording.jobs.size(), 1u);
  }
}

// A withdrawn dispatch reads nothing more and names the job it made.
TEST(EndSummaryDispatchTest, AWithdrawnDispatchReadsNoMore) {
  Following f;
  f.recording.reads = {{session("PENDING"), nullptr}};
  f.adopt(session("PENDING"));
  // Withdrawn before the executor has run, so the empty readPaths below shows that the queued
  // following never reached its first read.
  const auto withdrawn = f.dispatch.withdraw();
  ASSERT_TRUE(withdrawn);
  EXPECT_FALSE(withdrawn->jobID);
  f.settle();
  EXPECT_TRUE(f.recording.readPaths.empty());
  EXPECT_FALSE(f.dispatch.owned());
  // A second withdrawal finds nothing owned and returns empty.
  EXPECT_FALSE(f.dispatch.withdraw());

  // Adopting again is allowed because the earlier dispatch was withdrawn.
  f.adopt(session("JOB_CREATED"));
  const auto withJob = f.dispatch.withdraw();
  ASSERT_TRUE(withJob);
  EXPECT_EQ(withJob->jobID, std::optional<std::string>(kJob));

  // A panel that may no longer act stops the following too.
  f.recording.reads = {{session("PENDING"), nullptr}};
  f.adopt(session("PENDING"));
  // Nothing is withdrawn this time; the host alone turns stale before the following first runs.
  // readPaths is never cleared, so the last check covers the whole test.
  f.recording.isCurrent = false;
  f.settle();
  EXPECT_TRUE(f.recording.readPaths.empty());
}

}  // namespace end_dispatch
}  // namespace
}  // namespace norvale
