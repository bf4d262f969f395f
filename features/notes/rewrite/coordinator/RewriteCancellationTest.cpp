/*
 * Drives the stop through fake hooks and a manual executor, so no network is involved. The fake
 * call records what was sent, then answers after a yield with a reply built from the stored
 * intent, which each table row alters in one respect. The tests then look at both sides: whether
 * run gave an intent, threw or gave nothing, and what had been sent by then. The static helpers
 * are checked directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "base/async/TaskTesting.h"
#include "features/notes/rewrite/coordinator/RewriteCancellation.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace cancellation_test {
namespace {

using nlohmann::json;

const std::string kIntent = "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a80";
const std::string kMeeting = "1c6d3e2f-0a4b-4d9c-b2f3-4e5d6c7b8a91";
const std::string kMessage = "2d7e4f3a-1b5c-4e0d-83a4-5f6e7d8c9ba2";
const std::string kChatJob = "3e8f5a4b-2c6d-4f1e-94b5-6a7f8e9dacb3";
const std::string kJob = "4f9a6b5c-3d7e-4a2f-a5c6-7b8c9daebdc4";
const std::string kKey = "5a0b7c6d-4e8f-4b3a-b6d7-8c9daebfced5";

// Serves as the intent handed to run and as the base of the fake reply, so members a row leaves
// alone match by construction. rewrite_job_id is null, as it must be while no job exists.
json storedIntent() {
  return {{"id", kIntent},
          {"version", 2},
          {"meeting_id", kMeeting},
          {"kind", "RAW"},
          {"request_message_id", kMessage},
          {"chat_job_id", kChatJob},
          {"state", "AVAILABLE"},
          {"expires_at", "2026-12-18T09:05:00Z"},
          {"remaining_ms", 120000},
          {"rewrite_job_id", nullptr}};
}

struct Sent {
  std::string path;
  json body;
  std::optional<std::string> key;
};

// The request is recorded before the yield, so it is seen even if the reply is later refused. The
// arguments are taken by value because the coroutine uses them after it has been suspended; sent
// is a pointer and must outlive the task.
Task<json> answer(std::vector<Sent>* sent, Sent request, std::function<json()> reply) {
  sent->push_back(std::move(request));
  co_await yieldNow();
  co_return reply();
}

TEST(RewriteCancellation, ExpectedVersionPrefersTheCandidates) {
  // Without a candidate the second argument is returned; with one that has an intent_version, 4
  // wins over 2.
  EXPECT_EQ(RewriteCancellation::expectedVersion(std::nullopt, 2), 2);
  EXPECT_EQ(RewriteCancellation::expectedVersion(json{{"intent_version", 4}}, 2), 4);
  // An intent record has no "intent_version": it never decides.
  EXPECT_EQ(RewriteCancellation::expectedVersion(json{{"version", 9}}, 2), 2);
}

TEST(RewriteCancellation, ReplyTable) {
  struct Case {
    const char* name;
    std::optional<std::string> jobID;
    std::function<void(json&)> change;
    bool accepted;
  };
  // Each change is applied to a reply that is already CANCELED at version 4, so an empty change is
  // the accepted case. Version 3 repeats the expected version and 5 skips one; both are refused.
  const std::vector<Case> cases = {
      {"canceled, one version on", std::nullopt, [](json&) {}, true},
      {"invalidated", std::nullopt, [](json& r) { r["state"] = "INVALIDATED"; }, true},
      {"two versions on", std::nullopt, [](json& r) { r["version"] = 5; }, false},
      {"same version", std::nullopt, [](json& r) { r["version"] = 3; }, false},
      {"still available", std::nullopt, [](json& r) { r["state"] = "AVAILABLE"; }, false},
      {"other request message", std::nullopt, [](json& r) { r["request_message_id"] = kJob; },
       false},
      {"job named before any job", std::nullopt, [](json& r) { r["rewrite_job_id"] = kJob; },
       false},
      {"job named", kJob, [](json& r) { r["rewrite_job_id"] = kJob; }, true},
      {"job not named", kJob, [](json&) {}, false},
      {"other meeting", std::nullopt, [](json& r) { r["meeting_id"] = kJob; }, false},
      {"extra key", std::nullopt, [](json& r) { r["note"] = 1; }, false},
  };
  for (const Case& c : cases) {
    ManualExecutor executor;
    std::vector<Sent> sent;
    RewriteGeneration::Hooks hooks;
    hooks.live = [] { return true; };
    hooks.call = [&](std::string path, std::string, std::optional<json> body,
                     std::optional<std::string> key, auto) {
      // The reply is built when the fake service answers, with the row's change applied last so
      // that it can override the state and version.
      return answer(&sent, {path, *body, key}, [&] {
        json reply = storedIntent();
        reply["state"] = "CANCELED";
        reply["version"] = 4;
        c.change(reply);
        return reply;
      });
    };
    // The stop expects version 3, although the stored intent says 2: run goes by the version in
    // its body, so the reply must say 4.
    RewriteCancellation cancellation(3, kKey);
    // Stays false when run throws. A refused row must therefore end in the catch with status 0, or
    // in an empty result.
    bool accepted = false;
    try {
      accepted = runTaskForTesting(
                     executor, cancellation.run(hooks, storedIntent(), c.jobID, kMeeting, "RAW"))
                     .has_value();
    } catch (const HTTPFailure& failure) {
      EXPECT_EQ(failure.status(), 0) << c.name;
    }
    EXPECT_EQ(accepted, c.accepted) << c.name;
    // Refused rows also send exactly one request, because it is the reply that fails and run does
    // not retry by itself.
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].path, "/v1/chat/rewrite-intents/" + kIntent + "/cancel");
    EXPECT_EQ(sent[0].body, (json{{"expected_version", 3}}));
    EXPECT_EQ(sent[0].key, kKey);
  }
}

TEST(RewriteCancellation, DefiniteRefusals) {
  struct Case {
    std::exception_ptr error;
    bool definite;
  };
  // 400 and 499 are the ends of the definite range. The last row is not an HTTPFailure at all, so
  // it says nothing definite.
  const std::vector<Case> cases = {
      {std::make_exception_ptr(HTTPFailure(409, "VERSION_CONFLICT")), true},
      {std::make_exception_ptr(HTTPFailure(400)), true},
      {std::make_exception_ptr(HTTPFailure(499)), true},
      {std::make_exception_ptr(HTTPFailure(408)), false},
      {std::make_exception_ptr(HTTPFailure(429)), false},
      {std::make_exception_ptr(HTTPFailure(503)), false},
      {std::make_exception_ptr(HTTPFailure(0)), false},
      {std::make_exception_ptr(std::runtime_error("lost")), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(RewriteCancellation::definiteRefusal(cases[i].error), cases[i].definite) << i;
}

TEST(RewriteCancellation, StaleReplyIsDroppedAndBadIDSendsNothing) {
  ManualExecutor executor;
  std::vector<Sent> sent;
  bool live = true;
  RewriteGeneration::Hooks hooks;
  hooks.live = [&] { return live; };
  hooks.call = [&](std::string path, std::string, std::optional<json> body,
                   std::optional<std::string> key, auto) {
    // The step goes stale while the call is in flight. The empty object would fail the reply
    // checks, so getting nothing instead of an exception shows that liveness is tested first.
    live = false;
    return answer(&sent, {path, *body, key}, [] { return json::object(); });
  };
  RewriteCancellation cancellation(3, kKey);
  EXPECT_FALSE(runTaskForTesting(
      executor, cancellation.run(hooks, storedIntent(), std::nullopt, kMeeting, "RAW")));
  // The same id in upper case is not canonical, so run throws before calling; the count below
  // stays at the one request from the first run.
  json upper = storedIntent();
  upper["id"] = "0B5C2F1E-9D3A-4C8B-A1E2-3F4D5C6B7A80";
  EXPECT_THROW(
      runTaskForTesting(executor, cancellation.run(hooks, upper, std::nullopt, kMeeting, "RAW")),
      HTTPFailure);
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace cancellation_test
}  // namespace norvale
