/*
 * Tests how a start attempt is made, from plain fields and from an admission, and which snapshots
 * it will build. A clock that reads a local variable lets the admission test move time by
 * assignment, without waiting. Ids are fixed and valid unless a case is about a bad one, so a
 * refusal comes from the field under test.
 */
#include <gtest/gtest.h>

#include <limits>

#include "features/local-backend/records/LocalBackendAdmissionBudgetFailure.h"
#include "features/local-backend/records/LocalBackendAdmissionContext.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendRecordsForTesting.h"
#include "features/local-backend/records/LocalBackendRequest.h"
#include "features/local-backend/records/LocalBackendReservedOperation.h"

namespace norvale {
namespace reserved_operation_test {

using Phase = LocalBackendOperationPhase;
using Code = LocalBackendErrorCode;
using Op = LocalBackendReservedOperation;

constexpr const char* kOperation = "fedcba98-7654-4321-8fed-cba987654321";
constexpr const char* kNonce = "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d";
constexpr const char* kRuntime = "abcdefab-cdef-4abc-8def-abcdefabcdef";

// The clock keeps the pointer and reads through it on each call, so the variable must outlive the
// clock and every context holding it. The second function finishes at once, whatever duration it
// is given.
LocalBackendSupervisorClock fixedAt(double* now) {
  return LocalBackendSupervisorClock([now] { return *now; },
                                     [](double) -> Task<void> { co_return; });
}

// Only START carries an operation and a digest here, because LocalBackendRequest::make() refuses a
// digest on STATUS. The digest is that of the installation the tests use.
LocalBackendRequest request(LocalBackendRequest::Action action) {
  const auto installation = installationForTesting();
  return LocalBackendRequest::make(
      "01234567-89ab-4cde-8f01-23456789abcd", kInstallationIDForTesting, action,
      action == LocalBackendRequest::Action::start ? std::optional<std::string>(kOperation)
                                                   : std::nullopt,
      action == LocalBackendRequest::Action::start
          ? std::optional<std::string>(installation.descriptor().sha256())
          : std::nullopt);
}

TEST(LocalBackendReservedOperation, ChecksItsFields) {
  const auto installation = installationForTesting();
  // Zero is the lowest start accepted, and it makes the deadlines equal to the bare budgets of 120
  // and 160.
  const Op zero = Op::make(installation, kOperation, kNonce, 0);
  EXPECT_EQ(zero.activeDeadline(), 120);
  EXPECT_EQ(zero.wholeDeadline(), 160);
  for (double bad :
       {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_THROW((void)Op::make(installation, kOperation, kNonce, bad), LocalBackendCoreFailure);
  // kOperation in upper case: only the letter case makes it malformed.
  EXPECT_THROW((void)Op::make(installation, "FEDCBA98-7654-4321-8FED-CBA987654321", kNonce, 0),
               LocalBackendCoreFailure);
  // The nonces differ in their last digit alone, which is enough to make two otherwise equal
  // attempts unequal.
  EXPECT_FALSE(Op::make(installation, kOperation, kNonce, 0) ==
               Op::make(installation, kOperation, "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8e", 0));
}

TEST(LocalBackendReservedOperation, FromAStartAdmissionOnly) {
  const auto installation = installationForTesting();
  double now = 1000;
  const auto startContext = LocalBackendAdmissionContext::received(
      request(LocalBackendRequest::Action::start), fixedAt(&now));
  const auto statusContext = LocalBackendAdmissionContext::received(
      request(LocalBackendRequest::Action::status), fixedAt(&now));
  const Op op = Op::make(installation, kOperation, kNonce, startContext);
  EXPECT_EQ(op.startedAt(), 1000);
  EXPECT_EQ(op.activeDeadline(), 1120);
  EXPECT_EQ(op.wholeDeadline(), 1160);
  try {
    (void)Op::make(installation, kOperation, kNonce, statusContext);
    // Reached only if nothing was thrown; without it a wrongly accepted admission would pass
    // unnoticed.
    ADD_FAILURE() << "a STATUS admission made an attempt";
  } catch (const LocalBackendAdmissionBudgetFailure& failure) {
    EXPECT_EQ(failure.kind(), LocalBackendAdmissionBudgetFailure::Kind::mismatch);
  }
  // Exactly the active end, 1000 + 120, and so the first reading that counts as expired. The
  // context made earlier sees the change because its clock reads this variable.
  now = 1120;
  try {
    (void)Op::make(installation, kOperation, kNonce, startContext);
    ADD_FAILURE() << "an expired admission made an attempt";
  } catch (const LocalBackendAdmissionBudgetFailure& failure) {
    EXPECT_EQ(failure.kind(), LocalBackendAdmissionBudgetFailure::Kind::expired);
  }
}

TEST(LocalBackendReservedOperation, BuildsOnlyConsistentSnapshots) {
  const Op op = Op::make(installationForTesting(), kOperation, kNonce, 0);
  struct Case {
    Phase phase;
    std::optional<Code> code;
    std::optional<std::string> runtime;
    bool cleanup;
    bool built;
  };
  // Neighbouring rows show what each phase demands. STARTING is refused once cleanup is confirmed,
  // a ready phase needs a runtime id, and a failed one needs an error code. The unknown phase is
  // built with startUnknown and a runtime, but not with startFailed and none.
  const Case cases[] = {
      {Phase::idle, std::nullopt, std::nullopt, true, false},
      {Phase::starting, std::nullopt, std::nullopt, false, true},
      {Phase::starting, std::nullopt, std::nullopt, true, false},
      {Phase::readyOwned, std::nullopt, std::nullopt, false, false},
      {Phase::readyOwned, std::nullopt, kRuntime, false, true},
      {Phase::unknown, Code::startFailed, std::nullopt, false, false},
      {Phase::unknown, Code::startUnknown, kRuntime, false, true},
      {Phase::failed, std::nullopt, std::nullopt, true, false},
      {Phase::failed, Code::startFailed, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    try {
      // The stage is the same in every row, so the outcome depends on the other fields.
      const auto snapshot =
          op.snapshot(c.phase, LocalBackendStage::image, c.code, c.runtime, c.cleanup);
      // Runs only when a snapshot came back, while the handler below checks the opposite, so each
      // row is tested whichever way it goes.
      EXPECT_TRUE(c.built) << rawValue(c.phase);
      EXPECT_EQ(snapshot.installationID(), kInstallationIDForTesting);
      EXPECT_EQ(snapshot.descriptorSHA256(), op.installation().descriptor().sha256());
      EXPECT_EQ(snapshot.operationID(), kOperation);
    } catch (const LocalBackendCoreFailure& failure) {
      EXPECT_FALSE(c.built) << rawValue(c.phase);
      // The ids in the table are well formed, so a refusal here must come from the combination of
      // states, not from invalidPayload.
      EXPECT_EQ(failure.kind(), LocalBackendCoreFailure::Kind::invalidState);
    }
  }
}

}  // namespace reserved_operation_test
}  // namespace norvale
