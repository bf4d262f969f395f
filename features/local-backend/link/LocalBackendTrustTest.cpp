/*
 * Tests which code, user and session the two ends of the link accept, and how refusals become
 * error codes and messages. The executable checks use the running test binary itself as the
 * approved or refused program, with its path and digest taken from /proc/self/exe. No test
 * exchanges a request over a socket.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/async/ManualExecutor.h"
#include "base/crypto/Sha256.h"
#include "features/local-backend/link/LocalBackendExecutableTrust.h"
#include "features/local-backend/link/LocalBackendIdentityExport.h"
#include "features/local-backend/link/LocalBackendListener.h"
#include "features/local-backend/link/LocalBackendPeerIdentity.h"
#include "features/local-backend/link/LocalBackendServiceAdmissionFailure.h"
#include "features/local-backend/link/LocalBackendServiceErrors.h"
#include "features/local-backend/link/LocalBackendServiceTrustFailure.h"
#include "features/local-backend/link/LocalBackendSigningTrust.h"
#include "features/local-backend/link/LocalBackendSocketTransport.h"
#include "features/local-backend/records/LocalBackendAdmissionBudgetFailure.h"
#include "features/local-backend/records/LocalBackendRecordsForTesting.h"
#include "platform/ipc/SeqPacketSocket.h"

namespace norvale {
namespace trust_test {

TEST(LocalBackendSigningTrust, TeamIDsAndRequirementTexts) {
  // The samples have nine characters, eleven characters, a lowercase letter and a punctuation
  // mark. The accepted one below has ten uppercase letters and digits.
  for (const char* bad : {"AB12CD34E", "AB12CD34EFG", "Ab12CD34EF", "AB12CD34E-"})
    EXPECT_THROW((void)LocalBackendSigningTrust::make(bad), LocalBackendServiceTrustFailure) << bad;
  const auto trust = LocalBackendSigningTrust::make("AB12CD34EF");
  EXPECT_EQ(trust.helperRequirement(),
            "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
            "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate "
            "leaf[subject.OU] = \"AB12CD34EF\" and identifier "
            "\"jp.quorel.foundation.local-backend-agent\"");
  EXPECT_NE(trust.guiRequirement().find("identifier \"jp.quorel.foundation\""), std::string::npos);
  // This build must carry no approved team, so setting one makes the test fail.
  EXPECT_FALSE(LocalBackendBuildTrust::approvedTeamID.has_value());
}

// Resolves the link to the path the kernel records for this process, so the test works wherever
// the binary was built.
std::string selfExecutable() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Opens the running image through the kernel's link and hashes all its bytes in binary mode.
std::string selfDigest() {
  std::ifstream file("/proc/self/exe", std::ios::binary);
  return crypto::sha256Hex(std::string{std::istreambuf_iterator<char>(file), {}});
}

// True only for signatureRejected. Another kind of trust failure gives false, and any other
// exception type escapes and fails the calling test.
bool rejected(const std::function<void()>& check) {
  try {
    check();
  } catch (const LocalBackendServiceTrustFailure& failure) {
    return failure.kind() == LocalBackendServiceTrustFailure::Kind::signatureRejected;
  }
  return false;
}

// This test process plays each end in turn: as the helper it must run the
// approved path with the approved digest; as the application, the approved
// path of an installation the packaged-installation check accepts.
TEST(LocalBackendExecutableTrust, ThisProcessMustRunTheApprovedCode) {
  const std::string self = selfExecutable();
  const std::string digest = selfDigest();
  // Has the length of a SHA-256 in hex, so the row using it is refused for its value and not its
  // form.
  const std::string other = std::string(64, 'e');
  // The trust values are, in order, the helper's path, the helper's digest, the application's path
  // and the installation check. `helper` picks the role this process is tested in.
  struct Case {
    const char* name;
    LocalBackendExecutableTrust trust;
    bool helper;
    bool admitted;
  };
  const auto installed = [] { return true; };
  const auto notInstalled = [] { return false; };
  // Refused rows stay close to an approved one. With `other`, for example, the path is still
  // right, so only the digest can cause the refusal. The last row shows that approval for one role
  // does not carry over.
  const Case cases[] = {
      {"the approved helper", {self, digest, "", nullptr}, true, true},
      {"helper image with another digest", {self, other, "", nullptr}, true, false},
      {"helper at another path", {self + ".moved", digest, "", nullptr}, true, false},
      {"no helper approved", {"", "", "", nullptr}, true, false},
      {"the approved application", {"", "", self, installed}, false, true},
      {"application not a packaged installation", {"", "", self, notInstalled}, false, false},
      {"application without an installation check", {"", "", self, nullptr}, false, false},
      {"application at another path", {"", "", self + ".moved", installed}, false, false},
      {"the helper's approval does not make an application",
       {self, digest, "", installed},
       false,
       false},
  };
  for (const Case& c : cases) {
    // validateOwnCode() reports through exceptions, so a row is admitted when nothing was
    // rejected. The name identifies the failing row.
    EXPECT_EQ(!rejected([&] { c.trust.validateOwnCode(c.helper); }), c.admitted) << c.name;
  }
}

// Neither end of the link exists in a process whose own code is refused.
TEST(LocalBackendExecutableTrust, NeitherEndIsMadeByUnapprovedCode) {
  // With empty paths and a check that returns false, neither role can be approved.
  const auto refusing =
      std::make_shared<LocalBackendExecutableTrust>("", "", "", [] { return false; });
  // The process id in the directory name keeps test processes running at the same time apart.
  const std::string socket = (std::filesystem::temp_directory_path() /
                              ("norvale-trust-" + std::to_string(::getpid())) / "agent.v1")
                                 .string();
  // The connector is only constructed here. make() validates the code before it builds a
  // transport, so no connection is attempted.
  EXPECT_TRUE(rejected([&] {
    (void)LocalBackendSocketTransport::make(
        std::shared_ptr<PacketConnector>(makeSeqPacketConnector({socket, 8192, nullptr})),
        *LocalBackendPeerIdentity::make(0, 1), refusing, installationForTesting());
  }));
  ManualExecutor executor;
  // For the listener the refusal must come out of its constructor, so no listener object is left
  // behind.
  EXPECT_TRUE(rejected([&] {
    LocalBackendListener listener(executor, makeSeqPacketListener({socket, 4096, nullptr}),
                                  *LocalBackendPeerIdentity::make(0, 1), refusing, nullptr,
                                  LocalBackendSupervisorClock::continuous());
  }));
  // Does nothing if the directory was never created, as remove_all accepts a missing path.
  std::filesystem::remove_all(std::filesystem::path(socket).parent_path());
}

// Covers how an identity is made and what it admits. User and session must both match, and a peer
// without a session is refused even when its user is right.
TEST(LocalBackendPeerIdentity, SessionsMustBeAboveZero) {
  EXPECT_EQ(quorel_local_backend_identity(nullptr), -1);
  EXPECT_FALSE(LocalBackendPeerIdentity::make(0, 0).has_value());
  EXPECT_FALSE(LocalBackendPeerIdentity::make(0, -3).has_value());
  const auto identity = LocalBackendPeerIdentity::make(1000, 7).value();
  EXPECT_TRUE(identity.admits(1000, 7u));
  EXPECT_FALSE(identity.admits(1001, 7u));
  EXPECT_FALSE(identity.admits(1000, 8u));
  EXPECT_FALSE(identity.admits(1000, std::nullopt));
  // This container records no login session: the identity cannot be read.
  QuorelLocalBackendIdentity record{99, 99};
  // Runs only where the identity cannot be read. On a machine that records a login session these
  // checks are skipped.
  if (quorel_local_backend_identity(&record) != 0) {
    // The record was filled with 99 beforehand, so a write by the failed call would show.
    EXPECT_EQ(record.uid, 99u);  // nothing written
    EXPECT_THROW((void)LocalBackendPeerIdentity::current(), LocalBackendServiceTrustFailure);
  }
}

TEST(LocalBackendServiceErrors, CodesAndMessages) {
  using Budget = LocalBackendAdmissionBudgetFailure;
  using Trust = LocalBackendServiceTrustFailure;
  using Admission = LocalBackendServiceAdmissionFailure;
  struct Case {
    std::exception_ptr error;
    // Empty when the error has no service code, as for the plain runtime_error in the last row.
    std::optional<LocalBackendErrorCode> code;
  };
  // Several failures share a code. An expired budget, a full one and an unavailable identity all
  // become serviceUnavailable, so the code alone does not tell them apart.
  const Case cases[] = {
      {std::make_exception_ptr(Budget(Budget::Kind::mismatch)),
       LocalBackendErrorCode::protocolMismatch},
      {std::make_exception_ptr(Budget(Budget::Kind::expired)),
       LocalBackendErrorCode::serviceUnavailable},
      {std::make_exception_ptr(Budget(Budget::Kind::capacity)),
       LocalBackendErrorCode::serviceUnavailable},
      {std::make_exception_ptr(Trust(Trust::Kind::signatureRejected)),
       LocalBackendErrorCode::signatureRejected},
      {std::make_exception_ptr(Trust(Trust::Kind::identityUnavailable)),
       LocalBackendErrorCode::serviceUnavailable},
      {std::make_exception_ptr(Trust(Trust::Kind::installationMismatch)),
       LocalBackendErrorCode::installationMismatch},
      {std::make_exception_ptr(Admission(Admission::Kind::descriptorRequired)),
       LocalBackendErrorCode::descriptorRequired},
      {std::make_exception_ptr(Admission(Admission::Kind::descriptorInvalid)),
       LocalBackendErrorCode::descriptorInvalid},
      {std::make_exception_ptr(std::runtime_error("other")), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalBackendServiceErrors::code(c.error), c.code);
  // An unknown error yields no message at all, not a generic text.
  EXPECT_EQ(LocalBackendServiceErrors::message(std::make_exception_ptr(std::runtime_error("x")),
                                               LocalBackendStage::service),
            std::nullopt);
  const std::string identity =
      "起動サービスの接続確認（サービス）：このPCの利用者セッションを確認できません。"
      "アプリの配布元に確認してください。";
  // Both stages must give the identical text, so the stage passed in does not change this message.
  for (auto stage : {LocalBackendStage::service, LocalBackendStage::api})
    EXPECT_EQ(LocalBackendServiceErrors::message(
                  std::make_exception_ptr(Trust(Trust::Kind::identityUnavailable)), stage),
              identity);
}

}  // namespace trust_test
}  // namespace norvale
