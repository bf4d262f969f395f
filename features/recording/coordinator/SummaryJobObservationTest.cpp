/*
 * Drives the observation of a summary job against a scripted panel, with no clock or network
 * involved. A test queues answers per path, starts an observation on a manual executor, runs it
 * until idle and then looks at what the panel recorded. Pauses return at once, so even a job
 * polled to its limit plays out within a single run of the executor. Starting without running the
 * executor lets a test act before the task gets its turn.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Cancellation.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/recording/coordinator/SummaryJobObservation.h"
#include "features/recording/coordinator/SummaryJobObservationHost.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {
// Named apart from the other tests built in the same unit.
namespace job_observation {

using json = nlohmann::json;

constexpr const char* kMeeting = "88888888-8888-4888-8888-888888888888";
// Job ids here have to parse as UUIDs, since observe() ignores others and the test would see no
// read at all.
constexpr const char* kJob = "99999999-9999-4999-8999-999999999999";
constexpr const char* kNewerJob = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kCandidate = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

// These repeat the paths that follow() builds. If the two drift apart, the read finds no script
// and fails with invalidReceipt.
const std::string kJobPath = std::string("/v1/summary-jobs/") + kJob;
const std::string kLatestPath = std::string("/v1/meetings/") + kMeeting + "/summary-jobs/latest";
const std::string kCandidatePath = std::string("/v1/summary-candidates/") + kCandidate;

// Only a job in state CANDIDATE names its candidate; that id then leads follow() to the candidate
// path.
json jobIn(const std::string& state, const std::string& id = kJob) {
  json job = {{"id", id}, {"meeting_id", kMeeting}, {"state", state}};
  if (state == "CANDIDATE") job["candidate_id"] = kCandidate;
  return job;
}

// The expected revision 4 comes back in the panel's `offers`, and the text of the single inline
// comes back as "text" in the record shown.
json candidateOf(const std::string& job) {
  return {{"id", kCandidate},
          {"job_id", job},
          {"meeting_id", kMeeting},
          {"state", "AVAILABLE"},
          {"expected_note_revision", 4},
          {"current_note_revision", 4},
          {"blocks", json::array({json{{"inlines", json::array({json{{"text", "要点"}}})}}})}};
}

// One scripted outcome of a read: a set `failure` is rethrown and `reply` is then ignored.
struct Answer {
  json reply;
  std::exception_ptr failure;
};

Answer replying(json reply) {
  return Answer{std::move(reply), nullptr};
}

// A panel whose reads answer from a script per path (the last answer of a
// path repeats); it keeps what the observation told it.
class WatchingPanel final : public SummaryJobObservationHost {
 public:
  std::map<std::string, std::deque<Answer>> script;
  std::optional<std::string> waitingFor;  // the job the end waits for

  // Lists a read once it is past the cancellation check, even if it then fails; a read refused for
  // cancellation leaves no trace.
  std::vector<std::string> reads;
  int sleeps = 0;
  // Holds just the last state set, as its wire name; the states passed through on the way are not
  // kept.
  std::string summaryState;
  std::string status;
  std::optional<std::pair<json, std::string>> candidate;
  bool reloadOffered = false;
  std::vector<std::string> ended;
  std::vector<std::pair<std::string, bool>> inNote;
  std::vector<std::pair<std::string, std::int64_t>> offers;
  std::vector<std::exception_ptr> failures;

  void answer(const std::string& path, Answer a) { script[path].push_back(std::move(a)); }
  std::size_t readsOf(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : reads) n += r == path ? 1 : 0;
    return n;
  }

  void fence(std::int64_t, const CancellationToken&) const override {}
  // The tests observe in epoch 1, so this holds for them and a retryable failure can lead to the
  // reload offer.
  bool onEpoch(std::int64_t e) const override { return e == 1; }
  // Like the panel's guarded request, refuses once its task is cancelled.
  Task<json> read(std::string path, std::int64_t) override {
    const CancellationToken cancellation = co_await currentCancellation();
    if (cancellation.isCancelled())
      throw AudioCaptureFailure(AudioCaptureFailure::Kind::staleEpoch);
    reads.push_back(path);
    auto found = script.find(path);
    // An unscripted path fails the read instead of answering with something empty, so an
    // unexpected request ends up in `failures`.
    if (found == script.end() || found->second.empty())
      throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidReceipt);
    // Copied, not moved, because the answer may be needed again: with QUEUED and RUNNING queued,
    // the reads give QUEUED, RUNNING, RUNNING and so on.
    Answer a = found->second.front();
    if (found->second.size() > 1) found->second.pop_front();
    if (a.failure) std::rethrow_exception(a.failure);
    co_return a.reply;
  }
  Task<void> sleepNS(std::uint64_t) override {
    // Counts the pause without waiting, which is what keeps 120 polls quick; the length asked for
    // is not looked at.
    ++sleeps;
    co_return;
  }
  void followingJob(const std::string&) override {}
  void clearCandidate() override { candidate.reset(); }
  void showCandidate(json record, const std::string& job) override {
    candidate.emplace(std::move(record), job);
  }
  void setSummaryState(SummaryProgress state) override {
    summaryState = std::string(wireName(state));
  }
  void setStatus(std::string s) override { status = std::move(s); }
  void publish() override {}
  void offerSummaryReload() override { reloadOffered = true; }
  // An empty `waitingFor` equals no job, so by default nothing waits and no candidate is offered.
  bool endEligible(const std::string& job) const override { return waitingFor == job; }
  void jobEnded(const std::string& job) override { ended.push_back(job); }
  void summaryInNote(const std::string& job, bool restored) override {
    inNote.emplace_back(job, restored);
  }
  Task<void> offerEndCandidate(std::string job, std::string candidateID,
                               std::int64_t expectedRevision) override {
    // The candidate id is checked on the spot; `offers` keeps the job and the revision for the
    // test to compare.
    EXPECT_EQ(candidateID, kCandidate);
    offers.emplace_back(std::move(job), expectedRevision);
    co_return;
  }
  void observationFailed(std::exception_ptr error, std::int64_t) override {
    failures.push_back(std::move(error));
  }
};

// The members stand in order of need: the scope takes the executor, and `jobs` keeps references to
// the panel and the scope, so it comes last.
struct Watching {
  ManualExecutor executor;
  TaskScope scope{executor};
  WatchingPanel panel;
  SummaryJobObservation jobs{SummaryJobObservation::Environment{kMeeting}, panel, scope};

  // Returns when the executor has nothing left to run, so callers can check the panel's final
  // state directly.
  void observe(bool restored = false, std::optional<json> initial = std::nullopt) {
    jobs.observe(kJob, 1, restored, std::move(initial));
    executor.runUntilIdle();
  }
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A job is read until it offers a candidate, is in the note or ended
// without one; only a candidate the end of the recording waits for is
// handed on to be written.
TEST(SummaryJobObservationTest, FollowsAJobToItsOutcome) {
  struct Case {
    const char* name;
    std::vector<json> replies;
    bool endWaits;
    std::string summaryState;
    bool shown;
    bool offered;
    bool inNote;
    bool ended;
  };
  // QUEUED, RUNNING and RETRY_WAIT lead to another read. CANCELED ends like FAILED: state FAILED
  // and the job reported as ended.
  const std::vector<Case> cases = {
      {"candidate, the end waiting",
       {jobIn("QUEUED"), jobIn("RUNNING"), jobIn("CANDIDATE")},
       true,
       "READY",
       true,
       true,
       false,
       false},
      {"candidate, nothing waiting",
       {jobIn("CANDIDATE")},
       false,
       "READY",
       true,
       false,
       false,
       false},
      {"in the note",
       {jobIn("RETRY_WAIT"), jobIn("APPLIED")},
       true,
       "IDLE",
       false,
       false,
       true,
       false},
      {"failed", {jobIn("FAILED")}, true, "FAILED", false, false, false, true},
      {"canceled", {jobIn("QUEUED"), jobIn("CANCELED")}, true, "FAILED", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watching w;
    for (const json& reply : c.replies) w.panel.answer(kJobPath, replying(reply));
    // Scripted in all cases, though only those that reach CANDIDATE read it.
    w.panel.answer(kCandidatePath, replying(candidateOf(kJob)));
    if (c.endWaits) w.panel.waitingFor = kJob;
    w.observe();

    // The last reply would repeat if asked for, so an equal count shows that polling stopped at
    // the outcome.
    EXPECT_EQ(w.panel.readsOf(kJobPath), c.replies.size());
    // A pause follows each reply but the last: three replies give two pauses, a single one gives
    // none.
    EXPECT_EQ(w.panel.sleeps, static_cast<int>(c.replies.size()) - 1);
    EXPECT_EQ(w.panel.summaryState, c.summaryState);
    EXPECT_EQ(w.panel.candidate.has_value(), c.shown);
    if (c.shown) {
      EXPECT_EQ(w.panel.candidate->second, kJob);
      EXPECT_EQ(w.panel.candidate->first["text"], "要点");
    }
    EXPECT_EQ(w.panel.offers.size(), c.offered ? 1u : 0u);
    // 4 is the expected_note_revision from candidateOf(), carried through to the application.
    if (c.offered) EXPECT_EQ(w.panel.offers.front(), std::make_pair(std::string(kJob), 4L));
    EXPECT_EQ(w.panel.inNote.size(), c.inNote ? 1u : 0u);
    EXPECT_EQ(w.panel.ended.size(), c.ended ? 1u : 0u);
    EXPECT_TRUE(w.panel.failures.empty());
  }
}

// A job still running after its evaluations is left to the user's
// refresh; the end of a recording that waited for it sees it failed.
TEST(SummaryJobObservationTest, LeavesALongJobToTheRefresh) {
  for (const bool endWaits : {false, true}) {
    SCOPED_TRACE(endWaits ? "the end waiting" : "nothing waiting");
    Watching w;
    // A single answer is enough, as it repeats for as long as the job is polled.
    w.panel.answer(kJobPath, replying(jobIn("RUNNING")));
    if (endWaits) w.panel.waitingFor = kJob;
    w.observe();

    EXPECT_EQ(w.panel.readsOf(kJobPath), 120u);
    // The limit is checked after the pause, so there are as many pauses as reads, not one fewer.
    EXPECT_EQ(w.panel.sleeps, 120);
    EXPECT_TRUE(contains(w.panel.status, "要約は処理中です"));
    // With nothing waiting the job keeps its RUNNING state and only the status line changes; the
    // reload is offered just when the end waits.
    EXPECT_EQ(w.panel.summaryState, endWaits ? "FAILED" : "RUNNING");
    EXPECT_EQ(w.panel.reloadOffered, endWaits);
  }
}

// A restored observation follows the meeting's latest job: a newer one
// is followed in its place, none clears the panel's candidate.
TEST(SummaryJobObservationTest, ARestoredObservationFollowsTheLatestJob) {
  struct Case {
    const char* name;
    // The whole reply of the latest path, with the job wrapped in "job"; null there means that the
    // meeting has none.
    json latest;
    std::optional<std::string> followed;
    std::vector<std::pair<std::string, bool>> inNote;
  };
  const std::vector<Case> cases = {
      {"the same job, in the note", json{{"job", jobIn("APPLIED")}}, kJob, {{kJob, true}}},
      {"a newer job, in the note",
       json{{"job", jobIn("APPLIED", kNewerJob)}},
       kNewerJob,
       {{kNewerJob, true}}},
      {"no job", json{{"job", nullptr}}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watching w;
    w.panel.answer(kLatestPath, replying(c.latest));
    w.observe(true);

    // One read also suffices for the newer job: its object is passed to the new observation, which
    // finds it APPLIED straight away.
    EXPECT_EQ(w.panel.readsOf(kLatestPath), 1u);
    EXPECT_EQ(w.panel.readsOf(kJobPath), 0u);
    EXPECT_EQ(w.panel.inNote, c.inNote);
    EXPECT_EQ(w.panel.summaryState, "IDLE");
    // Without a latest job the id is not compared, because the observation keeps the one it was
    // started with.
    if (c.followed) EXPECT_EQ(w.jobs.observedJob(), c.followed);
  }
}

// A failed read is reported; the refusals that end the job release what
// waited for it, and a read that may succeed later offers the reload.
TEST(SummaryJobObservationTest, ReportsAFailedRead) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    bool ended;
    bool reload;
  };
  // The two 409 cases differ only in their code, and only SOURCE_INVALIDATED releases what waits.
  // The 503 is the one that offers a reload, and it leaves the job awaited.
  const std::vector<Case> cases = {
      {"job not found", std::make_exception_ptr(HTTPFailure(404, "NOT_FOUND")), true, false},
      {"template gone", std::make_exception_ptr(HTTPFailure(404, "TEMPLATE_UNAVAILABLE")), true,
       false},
      {"source invalidated", std::make_exception_ptr(HTTPFailure(409, "SOURCE_INVALIDATED")), true,
       false},
      {"job expired", std::make_exception_ptr(HTTPFailure(410)), true, false},
      {"other conflict", std::make_exception_ptr(HTTPFailure(409, "CONCURRENT_CHANGE")), false,
       false},
      {"server error", std::make_exception_ptr(HTTPFailure(503)), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watching w;
    w.panel.answer(kJobPath, Answer{json(), c.failure});
    w.observe();

    EXPECT_EQ(w.panel.failures.size(), 1u);
    EXPECT_EQ(w.panel.ended.size(), c.ended ? 1u : 0u);
    EXPECT_EQ(w.panel.reloadOffered, c.reload);
  }
}

// The same job is followed once, each start overtaking what was begun
// before; a stopped observation reads no more.
TEST(SummaryJobObservationTest, FollowsEachJobOnce) {
  Watching w;
  w.panel.answer(kJobPath, replying(jobIn("RUNNING")));
  const std::int64_t before = w.jobs.revision();
  w.jobs.observe(kJob, 1, false, std::nullopt);
  // The executor has not run yet, but the token is already set, so this call advances the revision
  // and spawns nothing. A second task would push the reads beyond 120.
  w.jobs.observe(kJob, 1, false, std::nullopt);
  EXPECT_EQ(w.jobs.revision(), before + 2);
  w.executor.runUntilIdle();
  EXPECT_EQ(w.panel.readsOf(kJobPath), 120u);

  Watching stopped;
  stopped.panel.answer(kJobPath, replying(jobIn("RUNNING")));
  stopped.jobs.observe(kJob, 1, false, std::nullopt);
  // Stops the observation before its task had a turn; the cancelled task must not record even its
  // first read.
  stopped.jobs.stop();
  stopped.executor.runUntilIdle();
  EXPECT_TRUE(stopped.panel.reads.empty());
  EXPECT_FALSE(stopped.jobs.observedJob());

  // Not a UUID, so no job is taken up even though the panel has answers ready.
  stopped.jobs.observe("not a job", 1, false, std::nullopt);
  stopped.executor.runUntilIdle();
  EXPECT_FALSE(stopped.jobs.observedJob());
  EXPECT_TRUE(stopped.panel.reads.empty());
}

}  // namespace job_observation
}  // namespace
}  // namespace norvale
