/*
 * Checks how a summary choice becomes JSON, how a dispatch reply is read, and how many reads may
 * follow while the outcome is open. The choice and dispatch tests use literal JSON and tables, so
 * each accepted form sits beside near misses that must be refused. The budget test passes its own
 * nanosecond times in place of a clock, which lets it probe both limits exactly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/recording/panel/rules/CaptureSummaryObservationBudget.h"
#include "features/summaries/rules/CaptureSummaryChoice.h"
#include "features/summaries/rules/CaptureSummaryDispatch.h"

namespace norvale {
namespace {

using nlohmann::json;
using Outcome = CaptureSummaryDispatch::Outcome;

// Lower case matters: the same id in upper case is refused both as a template id and as a job id
// below.
const char kJob[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// standard() and selected() give an empty result for refused arguments, so the test asserts
// success before it reads wire().
TEST(CaptureSummaryChoice, BuildsTheThreeForms) {
  EXPECT_EQ(CaptureSummaryChoice::skip().wire(), json({{"mode", "SKIP"}}));
  EXPECT_TRUE(CaptureSummaryChoice::skip().skipsSummary());
  auto standard = CaptureSummaryChoice::standard(std::nullopt);
  ASSERT_TRUE(standard);
  // With no model chosen, "model_id" is still present as null. The comparison covers the whole
  // object, so leaving the key out would fail here.
  EXPECT_EQ(standard->wire(), json({{"mode", "STANDARD_DEFAULT"}, {"model_id", nullptr}}));
  EXPECT_FALSE(standard->skipsSummary());
  EXPECT_FALSE(CaptureSummaryChoice::standard(""));
  EXPECT_FALSE(CaptureSummaryChoice::standard("-model"));
  auto selected = CaptureSummaryChoice::selected(kJob, 1, std::nullopt);
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->wire(), json({{"mode", "SELECTED"},
                                    {"template_id", kJob},
                                    {"template_revision", 1},
                                    {"model_id", nullptr}}));
  EXPECT_FALSE(CaptureSummaryChoice::selected("7C9E6679-7425-40DE-944B-E07FC1F90AE7", 1, {}));
  EXPECT_FALSE(CaptureSummaryChoice::selected(kJob, 0, {}));
  // 9007199254740992 is 2^53, one above the largest accepted revision; 0 on the line before is one
  // below the smallest.
  EXPECT_FALSE(CaptureSummaryChoice::selected(kJob, 9007199254740992LL, {}));
  // A bad model id refuses the whole selection, though the template and revision are valid.
  EXPECT_FALSE(CaptureSummaryChoice::selected(kJob, 2, "a b"));
  EXPECT_EQ(CaptureSummaryChoice::selected(kJob, 2, "m1")->wire()["model_id"], "m1");
}

TEST(CaptureSummaryChoice, ModelIDRule) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The length limit is 200 bytes, tested at 200 and 201. "_a" fails although "_" is allowed later
  // in an id, as the first case shows, while "9" shows that a digit may come first.
  std::vector<Case> cases = {
      {"aZ09._:-/", true},
      {std::string(200, 'a'), true},
      {std::string(201, 'a'), false},
      {"", false},
      {"_a", false},
      {"a b", false},
      {"modèle", false},
      {"9", true},
  };
  for (const Case& c : cases) EXPECT_EQ(CaptureSummaryChoice::validModelID(c.id), c.valid) << c.id;
}

TEST(CaptureSummaryDispatch, SafeCodeRule) {
  EXPECT_TRUE(CaptureSummaryDispatch::safeCode("SUMMARY_DISPATCH_PENDING"));
  EXPECT_TRUE(CaptureSummaryDispatch::safeCode("A1_2"));
  EXPECT_TRUE(CaptureSummaryDispatch::safeCode(std::string(96, 'A')));
  // "_A" and "1A" hold only permitted characters and fail for their first one; "A1_2" above has
  // the same kinds of character after a letter and passes. 97 letters is one over the limit.
  for (const std::string& code : {std::string("lower"), std::string("_A"), std::string("1A"),
                                  std::string(), std::string(97, 'A'), std::string("A B")})
    EXPECT_FALSE(CaptureSummaryDispatch::safeCode(code)) << code;
}

TEST(CaptureSummaryDispatch, ParsesRepliesIntoValuesAbsentOrInvalid) {
  // Writes all three keys each time, with null for an unused one. The case that lacks "error_code"
  // is therefore spelled out by hand, and it is invalid: a missing key is not the same as null.
  auto dispatch = [](json state, json job, json code) {
    return json{{"state", state}, {"job_id", job}, {"error_code", code}};
  };
  struct Case {
    json reply;
    Outcome outcome;
    std::optional<CaptureSummaryDispatch> value;
  };
  // A missing "summary_dispatch" is absent, but a null one is invalid. JOB_CREATED also needs a
  // top-level "summary_job_id" equal to its "job_id": it is refused when that is missing,
  // different, or equal but in upper case.
  std::vector<Case> cases = {
      {json::object(), Outcome::absent, {}},
      {{{"state", "ENDED"}}, Outcome::absent, {}},
      {{{"summary_dispatch", dispatch("PENDING", nullptr, nullptr)}},
       Outcome::value,
       CaptureSummaryDispatch::pending()},
      {{{"summary_dispatch", dispatch("SKIPPED", nullptr, nullptr)}},
       Outcome::value,
       CaptureSummaryDispatch::skipped()},
      {{{"summary_dispatch", dispatch("JOB_CREATED", kJob, nullptr)}, {"summary_job_id", kJob}},
       Outcome::value,
       CaptureSummaryDispatch::jobCreated(kJob)},
      {{{"summary_dispatch", dispatch("FAILED", nullptr, "MODEL_UNAVAILABLE")}},
       Outcome::value,
       CaptureSummaryDispatch::failed("MODEL_UNAVAILABLE")},
      {{{"summary_dispatch", nullptr}}, Outcome::invalid, {}},
      {{{"summary_dispatch", {{"state", "PENDING"}, {"job_id", nullptr}}}}, Outcome::invalid, {}},
      {{{"summary_dispatch", dispatch(1, nullptr, nullptr)}}, Outcome::invalid, {}},
      {{{"summary_dispatch", dispatch("DONE", nullptr, nullptr)}}, Outcome::invalid, {}},
      {{{"summary_dispatch", dispatch("PENDING", kJob, nullptr)}}, Outcome::invalid, {}},
      {{{"summary_dispatch", dispatch("FAILED", nullptr, "BAD CODE")}}, Outcome::invalid, {}},
      {{{"summary_dispatch", dispatch("JOB_CREATED", kJob, nullptr)}}, Outcome::invalid, {}},
      {{{"summary_dispatch", dispatch("JOB_CREATED", kJob, nullptr)},
        {"summary_job_id", "00000000-0000-4000-8000-000000000001"}},
       Outcome::invalid,
       {}},
      {{{"summary_dispatch",
         dispatch("JOB_CREATED", "7C9E6679-7425-40DE-944B-E07FC1F90AE7", nullptr)},
        {"summary_job_id", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"}},
       Outcome::invalid,
       {}},
  };
  for (const Case& c : cases) {
    auto projection = CaptureSummaryDispatch::parse(c.reply);
    EXPECT_EQ(projection.outcome, c.outcome) << c.reply.dump();
    // Checked apart from the outcome, so an absent or invalid result that still carried a dispatch
    // would fail.
    EXPECT_EQ(projection.dispatch, c.value) << c.reply.dump();
  }
}

TEST(CaptureSummaryObservationBudget, SixtyReadsWithinTwoMinutes) {
  constexpr std::uint64_t second = 1'000'000'000;
  // A start above zero lets t - 1 stand for a time before the start without wrapping the unsigned
  // value.
  const std::uint64_t t = 50 * second;
  CaptureSummaryObservationBudget budget(t);
  EXPECT_EQ(budget.remainingNS(t + 30 * second), 90 * second);
  EXPECT_EQ(budget.remainingNS(t - 1), 0u);
  // A refused read must not use up the budget: all 60 reads of the loop below still pass after
  // this one.
  EXPECT_FALSE(budget.admit(t - 1));
  for (std::uint64_t i = 0; i < 60; ++i) EXPECT_TRUE(budget.admit(t + i * second)) << i;
  // 61 seconds is well inside the two minutes, so this refusal comes from the count alone.
  EXPECT_FALSE(budget.admit(t + 61 * second));
  EXPECT_EQ(budget.reads(), 60);

  // A fresh budget with a single read isolates the time limit: the last nanosecond before 120
  // seconds is admitted, 120 seconds exactly is not.
  CaptureSummaryObservationBudget late(t);
  EXPECT_TRUE(late.admit(t + 120 * second - 1));
  EXPECT_FALSE(late.admit(t + 120 * second));
  EXPECT_EQ(late.remainingNS(t + 120 * second), 0u);
}

}  // namespace
}  // namespace norvale
