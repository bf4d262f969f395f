/*
 * Drives RewriteGeneration from a taken-up intent to each of its endings against an in-memory
 * service and a manual executor. The fixture's hooks send each request to FakeService, which
 * records it, yields, runs the test's `during` callback and then answers from a replaceable
 * function. The default answers agree with one another and lead to a proposal, so a table case
 * spoils one value and checks which failure follows. Since `during` runs after the recording and
 * before the answer, it can play a lost reply, a suspend or a step gone stale.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "base/async/TaskTesting.h"
#include "base/check/ExceptionAs.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/rewrite/NoteRewriteDomainFailure.h"
#include "features/notes/rewrite/coordinator/RewriteGeneration.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace generation_test {
namespace {

using nlohmann::json;
using Outcome = RewriteGeneration::Outcome;

// The ids are canonical lower-case UUIDs, as the intent's must be before anything is sent. They
// also serve as wrong values for one another: kJob as a foreign meeting or intent, kLease as a
// foreign job.
const std::string kIntent = "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a80";
const std::string kMeeting = "1c6d3e2f-0a4b-4d9c-b2f3-4e5d6c7b8a91";
const std::string kLease = "2d7e4f3a-1b5c-4e0d-83a4-5f6e7d8c9ba2";
const std::string kJob = "3e8f5a4b-2c6d-4f1e-94b5-6a7f8e9dacb3";
const std::string kCandidate = "4f9a6b5c-3d7e-4a2f-a5c6-7b8c9daebdc4";
const std::string kBlock = "00000001-0000-4000-8000-000000000000";

// One call as the `call` hook received it. Body and key stay optional so that a read can be told
// from a write, and both are kept for comparing a replay with its first attempt.
struct Request {
  std::string path;
  std::string method;
  std::optional<json> body;
  std::optional<std::string> key;
};

// Version 2 is what the lease and candidate requests must send as `expected_intent_version`; the
// default candidate request answers with 3, so a test can tell a version taken from a reply from
// the one the intent came with.
json intentRecord() {
  return {{"id", kIntent},
          {"version", 2},
          {"meeting_id", kMeeting},
          {"kind", "RAW"},
          {"request_message_id", kLease},
          {"chat_job_id", kJob},
          {"state", "AVAILABLE"},
          {"expires_at", "2026-12-18T09:05:00Z"},
          {"remaining_ms", 120000},
          {"rewrite_job_id", nullptr}};
}

// Shared by the witness, the echoed lease target and the candidate, so all three agree by default.
// The lease table's "other target" moves the focus from 4 to 5 to break that.
json rangeTarget() {
  return {{"mode", "RANGE"},
          {"anchor", {{"block_id", kBlock}, {"offset", 0}}},
          {"focus", {{"block_id", kBlock}, {"offset", 4}}}};
}

// Revision 7 and order version 3 return as the `expected_` fields of the lease body. The session
// id and the local and selection revisions stay on this side, as the exact body comparison in
// IntentToProposal shows.
json witnessRecord() {
  return {{"session_id", "s"}, {"local_revision", 5}, {"selection_revision", 1},
          {"revision", 7},     {"order_version", 3},  {"target", rangeTarget()}};
}

// Carries the same meeting, kind, revision and order version as the candidate around it. The
// candidate's checks reach into this note, so these values have to change together with those in
// FakeService::candidate.
json proposedNote() {
  json inlines =
      json::array({{{"text", "予算の確認（改稿）"}, {"marks", json::array()}, {"href", nullptr}}});
  return {{"meeting_id", kMeeting},
          {"kind", "RAW"},
          {"revision", 7},
          {"order_version", 3},
          {"blocks", json::array({{{"block",
                                    {{"id", kBlock},
                                     {"parent_id", nullptr},
                                     {"kind", "PARAGRAPH"},
                                     {"level", nullptr},
                                     {"checked", nullptr},
                                     {"inlines", inlines},
                                     {"image_attachment_id", nullptr}}},
                                   {"version", 1}}})},
          {"origin_annotations", json::object()},
          {"evidence_links", json::array()}};
}

// The service as the rewrite sees it: each answer may be changed per test.
struct FakeService {
  // In order of sending. In a plain successful run index 0 is the lease, 1 the candidate request,
  // 2 to 4 the job reads and 5 the candidate read.
  std::vector<Request> requests;
  // Echoes the expectations of the request instead of fixed values, so it fits whatever the
  // generation sent. 30000 ms is the longest lifetime accepted; the lease table refuses 30001.
  std::function<json(const json& body)> lease = [](const json& body) {
    return json{{"id", kLease},
                {"intent_id", kIntent},
                {"intent_version", body["expected_intent_version"]},
                {"meeting_id", body["meeting_id"]},
                {"kind", body["kind"]},
                {"expected_note_revision", body["expected_note_revision"]},
                {"expected_order_version", body["expected_order_version"]},
                {"target", body["target"]},
                {"expires_at", "2026-12-18T09:00:30Z"},
                {"remaining_ms", 30000}};
  };
  std::function<json()> created = [] {
    return json{{"intent_id", kIntent}, {"job_id", kJob}, {"intent_version", 3}};
  };
  // The job's state for the n-th read (from 0).
  std::function<json(int read)> job = [](int read) {
    // Reads 0 and 1 find the job running and read 2 finds it done, so a default run makes three
    // reads with two waits between them. The candidate's id and version are filled in only on
    // success.
    json record = {
        {"id", kJob},
        {"type", "REWRITE"},
        {"state", read < 2 ? "RUNNING" : "SUCCEEDED"},
        {"version", 1},
        {"attempt", 0},
        {"resume_stage", nullptr},
        {"error_code", nullptr},
        {"rewrite",
         {{"intent_id", kIntent}, {"candidate_id", nullptr}, {"candidate_version", nullptr}}}};
    if (read >= 2) {
      record["rewrite"]["candidate_id"] = kCandidate;
      record["rewrite"]["candidate_version"] = 1;
    }
    return record;
  };
  std::function<json()> candidate = [] {
    // Mirrors the witness (revision 7, order version 3, same target) and the job's ids, all of
    // which are checked. 600000 ms is the upper limit; one more is refused. The fraction of a
    // second in `expires_at` has to be accepted.
    return json{{"id", kCandidate},
                {"version", 1},
                {"job_id", kJob},
                {"intent_id", kIntent},
                {"meeting_id", kMeeting},
                {"kind", "RAW"},
                {"expected_note_revision", 7},
                {"expected_order_version", 3},
                {"target", rangeTarget()},
                {"state", "AVAILABLE"},
                {"expires_at", "2026-12-18T09:10:00.5Z"},
                {"remaining_ms", 600000},
                {"input_sha256", std::string(64, 'a')},
                {"operation_sha256", std::string(64, 'b')},
                {"operation_count", 1},
                {"proposed_note", proposedNote()},
                {"intent_version", 3}};
  };
  // Runs inside a request, before it answers (moves clocks, throws).
  std::function<void(const Request&)> during = [](const Request&) {};
  int jobReads = 0;

  // A coroutine taking the request by value, so the copy lives in its frame across the yield.
  // `self` is a plain pointer: the service must outlast each task that is run on it.
  static Task<json> respond(FakeService* self, Request request) {
    self->requests.push_back(request);
    co_await yieldNow();
    self->during(request);
    // The candidate request is matched by its whole path because a candidate read begins with the
    // same text; what matches nothing above is answered as that read. A lease request must have a
    // body, since it is dereferenced here.
    if (request.path.ends_with("/target-lease")) co_return self->lease(*request.body);
    if (request.path == "/v1/chat/rewrite-candidates") co_return self->created();
    if (request.path.starts_with("/v1/jobs/")) co_return self->job(self->jobReads++);
    co_return self->candidate();
  }

  // Counts by prefix, so a trailing slash matters: "/v1/chat/rewrite-candidates" counts job
  // requests and candidate reads together, with the slash added only the reads.
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const Request& r : requests) n += r.path.starts_with(prefix) ? 1 : 0;
    return n;
  }
};

class RewriteGenerationTest : public ::testing::Test {
 protected:
  // Made anew for each call, yet all copies act on the same fixture: keys keep counting up, phases
  // accumulate, and clearing `live_` makes steps already running stale.
  RewriteGeneration::Hooks hooks() {
    RewriteGeneration::Hooks h;
    h.call = [this](std::string path, std::string method, std::optional<json> body,
                    std::optional<std::string> key, auto) {
      return FakeService::respond(&service_, {path, method, body, key});
    };
    h.clock = &executor_.clock();
    h.live = [this] { return live_; };
    h.set = [this](NoteRewritePhase phase, std::string message, std::optional<std::string>) {
      phases_.push_back(std::string(wireName(phase)));
      lastMessage_ = message;
    };
    h.newKey = [this] {
      // 24 fixed characters, 12 digits and the terminating zero make 37. The counter gives each
      // key its own value, so an equal key in two requests can only be one that was kept.
      char key[37];
      std::snprintf(key, sizeof key, "9a000000-0000-4000-8000-%012d", ++keys_);
      return std::string(key);
    };
    return h;
  }

  // The target comes first, because targetChosen() builds the lease request that
  // reserveAndGenerate() sends. A replay must not go through here, as it would choose the target
  // again.
  Outcome run(RewriteGeneration& generation) {
    generation.targetChosen(witnessRecord(), hooks());
    return runTaskForTesting(executor_, generation.reserveAndGenerate(hooks()));
  }

  // The failure a run ends with: "invalid" for the invalid-reply failure,
  // the code of the rewrite's own failure, or "none".
  std::string failureOf(RewriteGeneration& generation) {
    // Other exception types pass through and fail the test. "none" says only that nothing was
    // thrown: a canceled job or a candidate without changes ends so too, which is why the tables
    // also look at phases and the kept candidate.
    try {
      run(generation);
    } catch (const HTTPFailure& failure) {
      return failure.status() == 0 ? "invalid" : "HTTP " + std::to_string(failure.status());
    } catch (const NoteRewriteDomainFailure& failure) {
      return failure.code();
    }
    return "none";
  }

  ManualExecutor executor_;
  FakeService service_;
  bool live_ = true;
  int keys_ = 0;
  std::vector<std::string> phases_;
  std::string lastMessage_;
};

TEST_F(RewriteGenerationTest, IntentToProposal) {
  RewriteGeneration generation(kMeeting, "RAW", intentRecord());
  // Read from the continuous clock, since the candidate's deadline is kept on that one.
  const Nanoseconds start = executor_.now(ClockKind::continuous);
  EXPECT_EQ(run(generation), Outcome::proposed);
  EXPECT_EQ(phases_, (std::vector<std::string>{"PREPARING", "GENERATING", "PROPOSED"}));
  EXPECT_EQ(lastMessage_, "変更案を用意しました。ノート上で確認できます。");
  ASSERT_EQ(service_.requests.size(), 6u);
  const Request& lease = service_.requests[0];
  EXPECT_EQ(lease.path, "/v1/chat/rewrite-intents/" + kIntent + "/target-lease");
  EXPECT_EQ(lease.method, "POST");
  EXPECT_EQ(*lease.body, (json{{"expected_intent_version", 2},
                               {"meeting_id", kMeeting},
                               {"kind", "RAW"},
                               {"expected_note_revision", 7},
                               {"expected_order_version", 3},
                               {"target", rangeTarget()}}));
  const Request& draft = service_.requests[1];
  EXPECT_EQ(draft.path, "/v1/chat/rewrite-candidates");
  EXPECT_EQ(*draft.body, (json{{"intent_id", kIntent},
                               {"expected_intent_version", 2},
                               {"target_lease_id", kLease},
                               {"targeted", true},
                               {"bulk_review", true}}));
  EXPECT_NE(lease.key, draft.key);
  EXPECT_EQ(service_.count("/v1/jobs/" + kJob), 3u);
  EXPECT_EQ(service_.requests[5].path, "/v1/chat/rewrite-candidates/" + kCandidate);
  EXPECT_EQ(service_.requests[5].method, "GET");
  ASSERT_TRUE(generation.candidate());
  EXPECT_EQ(generation.intentVersion(), 3);
  // Two one-second waits passed before the candidate was asked for.
  EXPECT_EQ(generation.candidateDeadline(),
            start + std::chrono::seconds(2) + std::chrono::minutes(10));
}

TEST_F(RewriteGenerationTest, LeaseTable) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    // Continuous time that passes during the lease request (a suspend).
    Nanoseconds suspended;
    std::string failure;
  };
  // The lifetime is counted from before the request: with 31 seconds suspended inside it, a lease
  // answering 30000 ms has already run out. Zero milliseconds passes the reply check and then
  // counts as expired, whereas 30001 fails the check itself. A differing target has a code of its
  // own, but the mere order of its keys does not matter.
  const std::vector<Case> cases = {
      {"as sent", [](json&) {}, Nanoseconds(0), "none"},
      {"30001 ms", [](json& l) { l["remaining_ms"] = 30001; }, Nanoseconds(0), "invalid"},
      {"no time left", [](json& l) { l["remaining_ms"] = 0; }, Nanoseconds(0),
       "REWRITE_TARGET_LEASE_EXPIRED"},
      {"expired during a suspend", [](json&) {}, std::chrono::seconds(31),
       "REWRITE_TARGET_LEASE_EXPIRED"},
      {"target in another key order",
       [](json& l) {
         l["target"] = json::parse(R"({"focus":{"offset":4,"block_id":")" + kBlock +
                                   R"("},"mode":"RANGE","anchor":{"offset":0,"block_id":")" +
                                   kBlock + R"("}})");
       },
       Nanoseconds(0), "none"},
      {"other target", [](json& l) { l["target"]["focus"]["offset"] = 5; }, Nanoseconds(0),
       "REWRITE_TARGET_CHANGED"},
      {"older intent version", [](json& l) { l["intent_version"] = 1; }, Nanoseconds(0), "invalid"},
      {"other meeting", [](json& l) { l["meeting_id"] = kJob; }, Nanoseconds(0), "invalid"},
      {"other revision", [](json& l) { l["expected_note_revision"] = 8; }, Nanoseconds(0),
       "invalid"},
      {"other intent", [](json& l) { l["intent_id"] = kJob; }, Nanoseconds(0), "invalid"},
  };
  for (const Case& c : cases) {
    // Starts each case with no recorded requests and the job reads at 0. It also drops the
    // previous case's callbacks, which refer to variables of that iteration.
    service_ = FakeService();
    // Copied out before `lease` is replaced; the replacement would otherwise call itself.
    const auto standard = service_.lease;
    service_.lease = [&](const json& body) {
      json lease = standard(body);
      c.change(lease);
      return lease;
    };
    service_.during = [&](const Request& r) {
      // Moves the continuous clock alone, as a suspend does while uptime stands still.
      if (r.path.ends_with("/target-lease")) executor_.jump(ClockKind::continuous, c.suspended);
    };
    RewriteGeneration generation(kMeeting, "RAW", intentRecord());
    EXPECT_EQ(failureOf(generation), c.failure) << c.name;
    // A refused lease starts no job.
    if (c.failure != "none") EXPECT_EQ(service_.count("/v1/chat/rewrite-candidates"), 0u) << c.name;
  }
}

// Never names a candidate, so with "SUCCEEDED" it becomes a reply that contradicts itself and has
// to be refused.
json jobIn(const std::string& state, json errorCode = nullptr) {
  return {{"id", kJob},
          {"type", "REWRITE"},
          {"state", state},
          {"version", 1},
          {"attempt", 1},
          {"resume_stage", nullptr},
          {"error_code", errorCode},
          {"rewrite",
           {{"intent_id", kIntent}, {"candidate_id", nullptr}, {"candidate_version", nullptr}}}};
}

TEST_F(RewriteGenerationTest, JobTable) {
  struct Case {
    const char* name;
    json job;
    std::string failure;
  };
  // A failed job's code is passed on only if it is one the rewrite shows; a foreign one is
  // replaced by a general code. "CANCELED" is an ending and not a failure, hence "none" and the
  // extra look at phase and message below.
  const std::vector<Case> cases = {
      {"failed with a shown code", jobIn("FAILED", "REWRITE_PROVIDER_REFUSED"),
       "REWRITE_PROVIDER_REFUSED"},
      {"failed with a foreign code", jobIn("FAILED", "PROVIDER_EXPLODED"),
       "CONNECTION_RESPONSE_INVALID"},
      {"invalidated", jobIn("INVALIDATED"), "REWRITE_DEPENDENCY_UNAVAILABLE"},
      {"unknown", jobIn("UNKNOWN"), "REWRITE_OUTCOME_UNKNOWN"},
      {"canceled", jobIn("CANCELED"), "none"},
      {"another job",
       [] {
         json j = jobIn("RUNNING");
         j["id"] = kLease;
         return j;
       }(),
       "invalid"},
      {"succeeded without a candidate", jobIn("SUCCEEDED"), "invalid"},
  };
  for (const Case& c : cases) {
    service_ = FakeService();
    service_.job = [&](int) { return c.job; };
    phases_.clear();
    RewriteGeneration generation(kMeeting, "RAW", intentRecord());
    EXPECT_EQ(failureOf(generation), c.failure) << c.name;
    EXPECT_FALSE(generation.candidate()) << c.name;
    if (c.failure == "none") {
      EXPECT_EQ(phases_.back(), "CANCELED") << c.name;
      EXPECT_EQ(lastMessage_, "書き換えを停止しました。本文は変更していません。") << c.name;
    }
  }
}

// The wait follows each unfinished read, the last one included: 125 reads therefore take 125
// seconds, while the three reads of IntentToProposal, the third of them final, take two.
TEST_F(RewriteGenerationTest, JobThatNeverEndsIsReadExactly125Times) {
  service_.job = [](int) { return jobIn("QUEUED"); };
  RewriteGeneration generation(kMeeting, "RAW", intentRecord());
  const Nanoseconds start = executor_.now(ClockKind::uptime);
  EXPECT_EQ(failureOf(generation), "REWRITE_PROVIDER_TIMEOUT");
  EXPECT_EQ(service_.count("/v1/jobs/"), 125u);
  EXPECT_EQ(executor_.now(ClockKind::uptime) - start, std::chrono::seconds(125));
}

TEST_F(RewriteGenerationTest, CandidateTable) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string failure;
    bool kept;
  };
  // `kept` tells whether the candidate is still held afterwards. Zero operations end quietly
  // without one. Zero remaining milliseconds still give a proposal, and it is left to the holder
  // to compare the deadline. Both an extra and a missing key are refused, so the set of keys must
  // match exactly.
  const std::vector<Case> cases = {
      {"as read", [](json&) {}, "none", true},
      {"no change", [](json& c) { c["operation_count"] = 0; }, "none", false},
      {"2001 changes", [](json& c) { c["operation_count"] = 2001; }, "invalid", false},
      {"extra key", [](json& c) { c["title"] = "x"; }, "invalid", false},
      {"missing key", [](json& c) { c.erase("input_sha256"); }, "invalid", false},
      {"over ten minutes", [](json& c) { c["remaining_ms"] = 600001; }, "invalid", false},
      {"already expired", [](json& c) { c["remaining_ms"] = 0; }, "none", true},
      {"other version", [](json& c) { c["version"] = 2; }, "invalid", false},
      {"other target",
       [](json& c) {
         c["target"] = {{"mode", "WHOLE_NOTE"}};
       },
       "invalid", false},
      {"note of another meeting", [](json& c) { c["proposed_note"]["meeting_id"] = kJob; },
       "invalid", false},
      {"date without time", [](json& c) { c["expires_at"] = "2026-12-18"; }, "invalid", false},
      {"upper-case hash", [](json& c) { c["input_sha256"] = std::string(64, 'A'); }, "invalid",
       false},
      {"consumed", [](json& c) { c["state"] = "CONSUMED"; }, "invalid", false},
  };
  for (const Case& c : cases) {
    service_ = FakeService();
    const auto standard = service_.candidate;
    service_.candidate = [&] {
      json candidate = standard();
      c.change(candidate);
      return candidate;
    };
    RewriteGeneration generation(kMeeting, "RAW", intentRecord());
    phases_.clear();
    EXPECT_EQ(failureOf(generation), c.failure) << c.name;
    EXPECT_EQ(generation.candidate().has_value(), c.kept) << c.name;
    if (c.failure == "none") {
      EXPECT_EQ(phases_.back(), c.kept ? "PROPOSED" : "CANCELED") << c.name;
      EXPECT_EQ(lastMessage_, c.kept ? "変更案を用意しました。ノート上で確認できます。"
                                     : "変更する箇所は見つかりませんでした。")
          << c.name;
    }
  }
}

TEST_F(RewriteGenerationTest, ReplayRepeatsTheSameBytesAndKeys) {
  // The first lease and the first job request are lost on their way back.
  std::map<std::string, int> attempts;
  // Throws after the request was recorded, as if the service had received it and the reply was
  // lost. The counter fails only the first attempt of each kind.
  service_.during = [&](const Request& r) {
    const std::string kind = r.path.ends_with("/target-lease") ? "lease" : r.path;
    if ((kind == "lease" || kind == "/v1/chat/rewrite-candidates") && attempts[kind]++ == 0)
      throw HTTPFailure(503);
  };
  RewriteGeneration generation(kMeeting, "RAW", intentRecord());
  EXPECT_EQ(failureOf(generation), "HTTP 503");
  EXPECT_FALSE(generation.hasDraftRequest());
  // Called directly and not through run(), so the lease request made the first time is the one
  // repeated. This lease succeeds, and now the first candidate request is lost.
  EXPECT_THROW(runTaskForTesting(executor_, generation.reserveAndGenerate(hooks())), HTTPFailure);
  ASSERT_TRUE(generation.hasDraftRequest());
  // Continues from the kept candidate request without reserving again, which is why two leases are
  // expected below and not three.
  EXPECT_EQ(runTaskForTesting(executor_, generation.generate(hooks())), Outcome::proposed);

  std::vector<const Request*> leases;
  std::vector<const Request*> drafts;
  for (const Request& r : service_.requests) {
    if (r.path.ends_with("/target-lease")) leases.push_back(&r);
    if (r.path == "/v1/chat/rewrite-candidates") drafts.push_back(&r);
  }
  ASSERT_EQ(leases.size(), 2u);
  ASSERT_EQ(drafts.size(), 2u);
  // Canonical text gives equal values equal bytes, so this compares what would be sent.
  EXPECT_EQ(canonicalJSONData(*leases[0]->body), canonicalJSONData(*leases[1]->body));
  EXPECT_EQ(leases[0]->key, leases[1]->key);
  EXPECT_EQ(canonicalJSONData(*drafts[0]->body), canonicalJSONData(*drafts[1]->body));
  EXPECT_EQ(drafts[0]->key, drafts[1]->key);
}

// The step goes stale during its first job read. It ends with the invalid-reply failure, which a
// caller that tests `live` ignores; what counts is that neither a second job read nor a candidate
// read follows.
TEST_F(RewriteGenerationTest, StaleStepSendsNothingMore) {
  service_.during = [&](const Request& r) {
    if (r.path.starts_with("/v1/jobs/")) live_ = false;
  };
  RewriteGeneration generation(kMeeting, "RAW", intentRecord());
  EXPECT_EQ(failureOf(generation), "invalid");
  EXPECT_EQ(service_.count("/v1/jobs/"), 1u);
  EXPECT_EQ(service_.count("/v1/chat/rewrite-candidates/"), 0u);
  EXPECT_FALSE(generation.candidate());
}

TEST_F(RewriteGenerationTest, IntentWithoutACanonicalIDSendsNothing) {
  json intent = intentRecord();
  // The same id in upper case. It would become part of the lease's path, so it has to be refused
  // before the first request and not by the service.
  intent["id"] = "0B5C2F1E-9D3A-4C8B-A1E2-3F4D5C6B7A80";
  RewriteGeneration generation(kMeeting, "RAW", intent);
  EXPECT_EQ(failureOf(generation), "invalid");
  EXPECT_TRUE(service_.requests.empty());
}

}  // namespace
}  // namespace generation_test
}  // namespace norvale
