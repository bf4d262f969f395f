/*
 * Checks how admission contexts and work deadlines treat time, using scripted clocks instead of
 * real ones. Each test builds a context or deadline from fixed readings, runs the call through
 * failure(), and compares the budget failure kind, or its absence, with the expected one. The
 * start() and status() helpers share one default request id, so a test can vary the action and the
 * id separately.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "features/local-backend/records/LocalBackendAdmissionBudgetFailure.h"
#include "features/local-backend/records/LocalBackendAdmissionContext.h"
#include "features/local-backend/records/LocalBackendRequest.h"

namespace norvale {
namespace admission_context_test {

using Budget = LocalBackendAdmissionBudgetFailure;

constexpr const char* kRequest = "01234567-89ab-4cde-8f01-23456789abcd";
constexpr const char* kInstallation = "11111111-2222-4333-8444-555555555555";
constexpr const char* kOperation = "fedcba98-7654-4321-8fed-cba987654321";

// A clock that gives its readings in turn, then repeats the last.
LocalBackendSupervisorClock readings(std::vector<double> values) {
  // The position sits behind a shared_ptr so that copies of the lambda advance one common sequence
  // instead of each starting again at the first value.
  auto index = std::make_shared<std::size_t>(0);
  // For {10, 9} the calls give 10, 9, 9 and so on. The list must hold at least one value, because
  // size() - 1 wraps around on an empty one.
  return LocalBackendSupervisorClock(
      [values, index] { return values[std::min(values.size() - 1, (*index)++)]; },
      [](double) -> Task<void> { co_return; });
}

LocalBackendRequest start(const char* id = kRequest) {
  return LocalBackendRequest::make(id, kInstallation, LocalBackendRequest::Action::start,
                                   kOperation, std::string(64, 'a'));
}

// A status request carries neither an operation id nor a digest, unlike start().
LocalBackendRequest status(const char* id = kRequest) {
  return LocalBackendRequest::make(id, kInstallation, LocalBackendRequest::Action::status,
                                   std::nullopt, std::nullopt);
}

// Gives nullopt when the action finishes without throwing. Other exception types pass through and
// fail the test in gtest.
std::optional<Budget::Kind> failure(const std::function<void()>& action) {
  try {
    action();
    return std::nullopt;
  } catch (const Budget& budget) {
    return budget.kind();
  }
}

TEST(LocalBackendAdmissionContext, RefusesUnusableClockReadings) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> readings;
    bool accepted;
  };
  // Zero is a usable reading, while negative, NaN and infinite ones are not. {10, 9} runs
  // backwards between two readings and is refused; {10, 10} stands still and is accepted.
  const Case cases[] = {{{0}, true},    {{-1}, false},    {{nan}, false},
                        {{inf}, false}, {{10, 9}, false}, {{10, 10}, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(!failure([&] {
      (void)LocalBackendAdmissionContext::received(start(), readings(c.readings));
    }),
              c.accepted)
        << c.readings[0];
    // readings() is called anew here, so the public read sees the bad sequence from its first
    // value.
    if (!c.accepted)
      EXPECT_EQ(
          failure([&] { (void)LocalBackendAdmissionContext::publicRead(readings(c.readings)); }),
          Budget::Kind::mismatch);
  }
}

TEST(LocalBackendAdmissionContext, BudgetsByPurpose) {
  const auto startContext = LocalBackendAdmissionContext::received(start(), readings({1000}));
  // The single reading repeats, so time stands at 1000 and the ends are 1000 + 5, 1000 + 120 and
  // 1000 + 160.
  EXPECT_EQ(startContext.openingUntil(), 1005);
  EXPECT_EQ(startContext.activeUntil(), 1120);
  EXPECT_EQ(startContext.wholeUntil(), 1160);
  // A status request gets no longer phases: all three ends fall at 1000 + 5.
  const auto statusContext = LocalBackendAdmissionContext::received(status(), readings({1000}));
  EXPECT_EQ(statusContext.openingUntil(), 1005);
  EXPECT_EQ(statusContext.activeUntil(), 1005);
  EXPECT_EQ(statusContext.wholeUntil(), 1005);
  // Both requests carry the same request id and the same reading, yet the contexts must have
  // different ids.
  EXPECT_FALSE(startContext.id() == statusContext.id());
}

TEST(LocalBackendAdmissionContext, PublicReadFromItsStart) {
  // A window from 10 to 15 spans 5 and is accepted with the clock inside it or exactly at its
  // start. A span of 5.5 is refused, and so is a clock at 9, before the start.
  EXPECT_EQ(failure([] { (void)LocalBackendAdmissionContext::publicRead(10, 15, readings({12})); }),
            std::nullopt);
  EXPECT_EQ(failure([] { (void)LocalBackendAdmissionContext::publicRead(10, 15, readings({10})); }),
            std::nullopt);
  EXPECT_EQ(
      failure([] { (void)LocalBackendAdmissionContext::publicRead(10, 15.5, readings({12})); }),
      Budget::Kind::mismatch);
  EXPECT_EQ(failure([] { (void)LocalBackendAdmissionContext::publicRead(10, 15, readings({9})); }),
            Budget::Kind::mismatch);
}

TEST(LocalBackendAdmissionContext, MatchesOnlyItsOwnRequest) {
  const auto startContext = LocalBackendAdmissionContext::received(start(), readings({1}));
  // This start() is a new object with equal content, so matching goes by content. The next two
  // checks change the action and then the id, and either change alone is a mismatch.
  EXPECT_EQ(failure([&] { startContext.requireMatches(start()); }), std::nullopt);
  EXPECT_EQ(failure([&] { startContext.requireMatches(status()); }), Budget::Kind::mismatch);
  EXPECT_EQ(
      failure([&] { startContext.requireMatches(start("01234567-89ab-4cde-8f01-000000000000")); }),
      Budget::Kind::mismatch);
  // A public read is made without a request, so there is none that it could match.
  const auto read = LocalBackendAdmissionContext::publicRead(readings({1}));
  EXPECT_EQ(failure([&] { read.requireMatches(status()); }), Budget::Kind::mismatch);
}

TEST(LocalBackendWorkDeadline, ExpiresAtItsEnd) {
  double now = 10;
  // Captures now by reference, so assigning to now moves the clock the deadline reads.
  auto reading = [&now] { return now; };
  const LocalBackendWorkDeadline deadline(15, reading);
  EXPECT_EQ(failure([&] { deadline.check(); }), std::nullopt);
  // The end itself is already too late: a reading of 15 against an end of 15 is expired.
  now = 15;
  EXPECT_EQ(failure([&] { deadline.check(); }), Budget::Kind::expired);
  // The clock goes back to 1 so that only the infinite end can cause the expiry.
  now = 1;
  EXPECT_EQ(failure([&] {
              LocalBackendWorkDeadline(std::numeric_limits<double>::infinity(), reading).check();
            }),
            Budget::Kind::expired);
  // A cap can shorten the deadline but not extend it: 20 leaves 15, and 12 gives 12.
  EXPECT_EQ(deadline.capped(20).end(), 15);
  EXPECT_EQ(deadline.capped(12).end(), 12);
}

}  // namespace admission_context_test
}  // namespace norvale
