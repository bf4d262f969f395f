/*
 * Exercises the request of a summary job against a fake generation that records what it is asked
 * and can refuse the post or go stale at a chosen fence. The fixture runs the coroutine to its end
 * on a manual executor and hands back the job id or the failure as plain values. startOver()
 * resets the fake between the cases of a test, but the SummaryJobRequest under test lives on, and
 * with it a key that a case leaves unsettled.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/Cancellation.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/recording/coordinator/SummaryJobRequest.h"
#include "features/recording/coordinator/SummaryJobRequestHost.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace summary_job_request {

using json = nlohmann::json;

constexpr const char* meetingID = "3c2b1a09-8f7e-4d6c-9b5a-4a3b2c1d0e9f";
const std::string meetingPath = std::string("/v1/meetings/") + meetingID;
const std::string jobsPath = meetingPath + "/summary-jobs";
const std::string preferencesPath = "/v1/users/me/summary-preferences";

// `body` and `key` are empty for the reads; only the job request carries them.
struct Request {
  std::string path;
  std::string method;
  std::optional<json> body;
  std::optional<std::string> key;
};

// The generation and the service behind it: each read answers from
// `replies`, the job request with `created` or `refusal`; the fence throws
// from its `staleAtFence`-th call on.
class PanelGeneration final : public SummaryJobRequestHost {
 public:
  // Looked up with at(), so a read of an unlisted path throws instead of answering null.
  std::map<std::string, json> replies;
  json created = {{"id", "9e8d7c6b-5a49-4382-9170-6f5e4d3c2b1a"}};
  // Thrown for the job request alone. Its type matters: an HTTPFailure stands for an answer of the
  // service, another exception for a lost reply.
  std::exception_ptr refusal;
  std::optional<int> staleAtFence;
  std::vector<Request> requests;
  int fences = 0;

  void fence(std::int64_t, const CancellationToken&) override {
    ++fences;
    // Calls count from 1, and once reached the limit keeps throwing, as a stale generation does
    // not become current again.
    if (staleAtFence && fences >= *staleAtFence) throw std::runtime_error("stale");
  }
  Task<json> request(std::string path, std::string method, std::optional<json> body,
                     std::optional<std::string> key, std::int64_t) override {
    // Recorded before the answer is chosen, so a refused job request can still be inspected for
    // its key.
    requests.push_back({path, method, body, key});
    if (method == "GET") co_return replies.at(path);
    if (refusal) std::rethrow_exception(refusal);
    co_return created;
  }
  SummaryTemplateChoice templateChoice() const override {
    // The id and the 3 reappear in the expected body; the last value is not sent.
    return {"5d4c3b2a-1908-4f7e-8d6c-5b4a39281706", 3, "議事録"};
  }
  std::string model() const override { return "model-b"; }
};

class SummaryJobRequestTest : public ::testing::Test {
 protected:
  SummaryJobRequestTest() { startOver(); }

  void startOver() {
    // Four different revisions, so that two of them swapped in the body would fail the comparison.
    // `created` is not reset here; a test that changes it sets it for each case.
    generation.replies = {{meetingPath + "/transcript", {{"revision", 11}}},
                          {meetingPath + "/notes/RAW", {{"revision", 12}}},
                          {meetingPath + "/notes/ENHANCED", {{"revision", 13}}},
                          {preferencesPath, {{"profile_revision", 14}}}};
    generation.requests.clear();
    generation.refusal = nullptr;
    generation.staleAtFence.reset();
    generation.fences = 0;
  }
  struct Result {
    std::optional<std::string> job;
    std::exception_ptr failure;
  };
  Result run() {
    Result result;
    bool done = false;
    // The lambda captures nothing and takes references as parameters, because parameters live in
    // the coroutine's frame while captures would die with the temporary lambda. The referenced
    // locals last until the executor has run idle below.
    scope.spawn([](SummaryJobRequest& jobs, Result& result, bool& done) -> Task<void> {
      try {
        result.job = co_await jobs.run(1, CancellationToken());
      } catch (...) {
        result.failure = std::current_exception();
      }
      done = true;
    }(jobs, result, done));
    executor.runUntilIdle();
    // Tells a coroutine left suspended from one that finished; otherwise both fields would be
    // empty without a reason.
    EXPECT_TRUE(done) << "the request did not finish";
    return result;
  }
  // False for no failure as well as for a failure of another type, so a missing exception cannot
  // pass as invalidState.
  static bool invalidState(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
      std::rethrow_exception(failure);
    } catch (const AudioCaptureFailure& capture) {
      return capture.kind() == AudioCaptureFailure::Kind::invalidState;
    } catch (...) {
      return false;
    }
  }
  // Points into `requests`, so the result does not outlive a clear() or a further request; null
  // when nothing was posted.
  const Request* jobPost() const {
    for (const Request& request : generation.requests)
      if (request.method == "POST") return &request;
    return nullptr;
  }

  // `generation` and `scope` come after the executor and before `jobs`, which keeps a reference to
  // the generation. The constructor body calls startOver() once they all exist.
  ManualExecutor executor;
  PanelGeneration generation;
  TaskScope scope{executor};
  SummaryJobRequest jobs{SummaryJobRequest::Environment{meetingID}, generation};
};

// The job is asked for with the revisions read and the template and model
// chosen; a revision that is not a whole number refuses the request before
// it is sent.
TEST_F(SummaryJobRequestTest, AsksForAJobOfTheRevisionsRead) {
  struct Case {
    const char* name;
    std::string path;  // the read whose reply changes
    json reply;
    bool sent;
  };
  // The first case has an empty path and changes no reply. The last one has the number under
  // "revision", where "profile_revision" is required.
  const std::vector<Case> cases = {
      {"every revision read", "", nullptr, true},
      {"a transcript without a revision", meetingPath + "/transcript", json::object(), false},
      {"a negative raw revision", meetingPath + "/notes/RAW", {{"revision", -1}}, false},
      {"a note revision as text", meetingPath + "/notes/ENHANCED", {{"revision", "13"}}, false},
      {"a fractional note revision", meetingPath + "/notes/ENHANCED", {{"revision", 13.5}}, false},
      {"preferences without a profile revision", preferencesPath, {{"revision", 14}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    if (!c.path.empty()) generation.replies[c.path] = c.reply;
    const Result result = run();
    std::vector<std::string> reads;
    for (const Request& request : generation.requests)
      if (request.method == "GET") reads.push_back(request.path);
    // All four reads take place even if the first reply is unusable, since the revisions are
    // checked only after the loop.
    EXPECT_EQ(reads,
              (std::vector<std::string>{meetingPath + "/transcript", meetingPath + "/notes/RAW",
                                        meetingPath + "/notes/ENHANCED", preferencesPath}));
    if (!c.sent) {
      EXPECT_TRUE(invalidState(result.failure));
      EXPECT_EQ(jobPost(), nullptr);
      continue;
    }
    ASSERT_FALSE(result.failure);
    EXPECT_EQ(result.job, generation.created["id"]);
    ASSERT_NE(jobPost(), nullptr);
    EXPECT_EQ(jobPost()->path, jobsPath);
    EXPECT_EQ(jobPost()->body, (json{{"transcript_revision", 11},
                                     {"raw_revision", 12},
                                     {"expected_note_revision", 13},
                                     {"template_id", "5d4c3b2a-1908-4f7e-8d6c-5b4a39281706"},
                                     {"template_revision", 3},
                                     {"model_id", "model-b"},
                                     {"profile_revision", 14}}));
  }
}

// A request that got no answer is sent again under its key while its body
// stays the same; an answer, even a refusal, settles it.
TEST_F(SummaryJobRequestTest, AnUnansweredRequestIsSentAgainUnderItsKey) {
  struct Case {
    const char* name;
    std::exception_ptr first;
    // Changes the body between the two runs, and with it whether the old key may be used again.
    bool transcriptMovedOn;
    bool sameKey;
  };
  // The refusal with 409 and the plain success both settle the request, so the second run must
  // come with a new key.
  const std::vector<Case> cases = {
      {"the reply was lost", std::make_exception_ptr(std::runtime_error("lost")), false, true},
      {"the reply was lost, then the transcript moved on",
       std::make_exception_ptr(std::runtime_error("lost")), true, false},
      {"the service refused", std::make_exception_ptr(HTTPFailure(409)), false, false},
      {"the job was made", nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    generation.refusal = c.first;
    const Result first = run();
    EXPECT_EQ(static_cast<bool>(first.failure), static_cast<bool>(c.first));
    ASSERT_NE(jobPost(), nullptr);
    // Copied out, because the clear() below destroys the request that jobPost() points to.
    const std::optional<std::string> firstKey = jobPost()->key;
    generation.requests.clear();
    generation.refusal = nullptr;
    // From 11 to 12: one changed revision is enough to make it a different body.
    if (c.transcriptMovedOn) generation.replies[meetingPath + "/transcript"] = {{"revision", 12}};
    // The second run succeeds in all cases, which also leaves no unsettled key for the next case.
    ASSERT_FALSE(run().failure);
    ASSERT_NE(jobPost(), nullptr);
    EXPECT_EQ(jobPost()->key == firstKey, c.sameKey);
  }
}

// The job the service made must carry a canonical id.
TEST_F(SummaryJobRequestTest, TheJobMustCarryACanonicalID) {
  struct Case {
    const char* name;
    json created;
    bool accepted;
  };
  // The numeric id has to be turned down by the type check, as reading it as a string would raise
  // a JSON error and not invalidState. The upper-case id is the accepted one in capitals, so
  // nothing but its form is at issue.
  const std::vector<Case> cases = {
      {"a canonical id", {{"id", "9e8d7c6b-5a49-4382-9170-6f5e4d3c2b1a"}}, true},
      {"no id", json::object(), false},
      {"an id as a number", {{"id", 7}}, false},
      {"an upper-case id", {{"id", "9E8D7C6B-5A49-4382-9170-6F5E4D3C2B1A"}}, false},
      {"not an id", {{"id", "job-7"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    // Set after startOver(), which leaves the previous case's value in place.
    generation.created = c.created;
    const Result result = run();
    if (c.accepted) {
      ASSERT_FALSE(result.failure);
      EXPECT_EQ(result.job, c.created["id"]);
    } else {
      EXPECT_TRUE(invalidState(result.failure));
    }
  }
}

// A generation gone stale stops before its next request.
TEST_F(SummaryJobRequestTest, AStaleGenerationStopsBeforeItsNextRequest) {
  struct Case {
    const char* name;
    // Each read has a fence before and after it, so fences 1 and 2 frame the first read, 3 and 4
    // the second, up to 8 after the fourth; the ninth stands before the job request.
    int staleAtFence;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"before the first read", 1, 0},  {"right after the first read", 2, 1},
      {"before the second read", 3, 1}, {"after the last read", 8, 4},
      {"before the job request", 9, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    generation.staleAtFence = c.staleAtFence;
    const Result result = run();
    EXPECT_TRUE(result.failure);
    // Fence 3 throws before the second read is sent, which leaves one request; fences 8 and 9 come
    // after all four reads.
    EXPECT_EQ(generation.requests.size(), c.requests);
    EXPECT_EQ(jobPost(), nullptr);
  }
}

}  // namespace summary_job_request
}  // namespace norvale
