/*
 * Exercises descriptor decoding and the admission step that follows it. The decoding tests start
 * from a valid fixture document, alter it, and ask decodes() whether the resulting text is still
 * accepted. The admission test runs coroutines on a manual executor with a scripted verifier,
 * which shows when verification happens and how its refusal reaches the caller.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskTesting.h"
#include "base/crypto/Sha256.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendDescriptor.h"
#include "features/local-backend/records/LocalBackendInstallationVerifier.h"
#include "features/local-backend/records/LocalBackendRecordsForTesting.h"
#include "features/local-backend/records/LocalBackendVerifiedInstallation.h"

namespace norvale {
namespace descriptor_test {

using nlohmann::json;

// Also asserts that each refusal carries invalidDescriptor, so a case that fails with another kind
// is reported even where refusal was expected. Exceptions of other types escape to gtest.
bool decodes(const std::string& text) {
  try {
    (void)LocalBackendDescriptor::decode(text);
    return true;
  } catch (const LocalBackendCoreFailure& failure) {
    EXPECT_EQ(failure.kind(), LocalBackendCoreFailure::Kind::invalidDescriptor);
    return false;
  }
}

TEST(LocalBackendDescriptor, DecodesTheBuildsDescriptor) {
  const std::string text = descriptorTextForTesting();
  const LocalBackendDescriptor descriptor = LocalBackendDescriptor::decode(text);
  EXPECT_EQ(descriptor.installationID(), kInstallationIDForTesting);
  EXPECT_EQ(descriptor.workspaceID(), kWorkspaceIDForTesting);
  EXPECT_EQ(descriptor.teamID(), "AB12CD34EF");
  EXPECT_EQ(descriptor.volumeName(), "norvale-jp-real-oauth-0123456789abcdef");
  // The fixture uses the profile with 41 entries, which the cases below rely on when they add or
  // duplicate one.
  EXPECT_EQ(descriptor.ledger().size(), 41u);
  // 20000 is the inclusive upper bound for this count, so the fixture also covers that edge.
  EXPECT_EQ(descriptor.runtime().dependencyFileCount, 20000);
  EXPECT_EQ(descriptor.data(), text);
  EXPECT_EQ(descriptor.sha256(), crypto::sha256Hex(text));
  // Checks the build setting itself; no descriptor is involved.
  EXPECT_EQ(LocalBackendDescriptor::imageDigest().size(), 80u);
}

TEST(LocalBackendDescriptor, RefusesEveryBrokenRule) {
  const std::string root(LocalBackendDescriptor::installationRoot());
  // change alters a fresh copy of the valid document, and name identifies the case in a failure
  // message.
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool accepted;
  };
  // Most rows break one rule. The accepted rows mark where a rule ends: 16.0 counts as the integer
  // 16 while 16.5 does not, the longer profile works with 42 entries, and a space is allowed in
  // the docker path but not in the node path.
  const Case cases[] = {
      {"missing root key", [](json& d) { d.erase("route"); }, false},
      {"extra root key", [](json& d) { d["extra"] = 1; }, false},
      {"extra service key", [](json& d) { d["service"]["x"] = 1; }, false},
      {"ledger entry with a third key", [](json& d) { d["compatibility"]["ledger"][3]["x"] = 1; },
       false},
      {"version 2", [](json& d) { d["version"] = 2; }, false},
      {"controller_protocol 0", [](json& d) { d["service"]["controller_protocol"] = 0; }, false},
      {"postgres 15", [](json& d) { d["installation"]["postgres_major"] = 15; }, false},
      {"postgres 16.5", [](json& d) { d["installation"]["postgres_major"] = 16.5; }, false},
      {"postgres 16.0", [](json& d) { d["installation"]["postgres_major"] = 16.0; }, true},
      {"no_provisioning false", [](json& d) { d["compatibility"]["no_provisioning"] = false; },
       false},
      {"no_pending_migrations 1", [](json& d) { d["compatibility"]["no_pending_migrations"] = 1; },
       false},
      {"team id of 9", [](json& d) { d["service"]["team_id"] = "AB12CD34E"; }, false},
      {"team id lower case", [](json& d) { d["service"]["team_id"] = "Ab12CD34EF"; }, false},
      {"volume of another project",
       [](json& d) { d["installation"]["volume_name"] = "norvale-jp-real-oauth-fedcba9876543210"; },
       false},
      {"049 with 41 entries",
       [](json& d) { d["compatibility"]["schema_profile"] = "LOCAL_049_42"; }, false},
      {"049 with 42 entries",
       [](json& d) {
         // The profile and the ledger have to change together: 41 entries plus the one added make
         // the 42 that this profile demands. The row above changes the profile alone and is
         // refused.
         d["compatibility"]["schema_profile"] = "LOCAL_049_42";
         // nlohmann::json turns the nested pairs into one object with the keys ref and sha256,
         // which is the exact key set of a ledger entry.
         d["compatibility"]["ledger"].push_back(
             {{"ref", "db/extra.sql"}, {"sha256", std::string(64, 'd')}});
       },
       true},
      {"duplicate ledger ref",
       [](json& d) {
         // Overwrites a ref instead of adding an entry, so the length stays 41 and only the
         // duplicate check can refuse.
         d["compatibility"]["ledger"][1]["ref"] = d["compatibility"]["ledger"][0]["ref"];
       },
       false},
      {"source root outside", [](json& d) { d["runtime"]["source_root"] = "/elsewhere/api"; },
       false},
      {"source root equal to the root", [root](json& d) { d["runtime"]["source_root"] = root; },
       false},
      {"source root with trailing slash",
       [root](json& d) { d["runtime"]["source_root"] = root + "/api/"; }, false},
      {"source root with ..", [root](json& d) { d["runtime"]["source_root"] = root + "/../x"; },
       false},
      {"docker path with a space",
       [](json& d) { d["runtime"]["docker"]["path"] = "/Applications/Docker Desktop/docker"; },
       true},
      {"node path with a space",
       [root](json& d) { d["runtime"]["node"]["path"] = root + "/node bin/node"; }, false},
      {"relative manifest with /",
       [](json& d) { d["runtime"]["source_manifest"] = "/manifest.json"; }, false},
      {"guard with ..", [](json& d) { d["runtime"]["guard"] = "guards/../guard.json"; }, false},
      {"double slash", [](json& d) { d["runtime"]["guard"] = "guards//guard.json"; }, false},
      {"node version", [](json& d) { d["runtime"]["node"]["version"] = "24.21.1"; }, false},
      {"file count too large", [](json& d) { d["runtime"]["source_file_count"] = 4097; }, false},
      {"other image", [](json& d) { d["installation"]["image_digest"] = "postgres:16"; }, false},
      {"other mach service", [](json& d) { d["service"]["mach_service"] = "jp.quorel.other"; },
       false},
      {"upper-case installation id",
       [](json& d) { d["installation_id"] = "11111111-2222-4333-8444-55555555555A"; }, false},
      {"commit of 39", [](json& d) { d["runtime"]["source_commit"] = std::string(39, 'a'); },
       false},
  };
  for (const Case& c : cases) {
    // Built anew for every case so that one change cannot leak into the next.
    json document = descriptorJSONForTesting();
    c.change(document);
    EXPECT_EQ(decodes(document.dump()), c.accepted) << c.name;
  }
}

TEST(LocalBackendDescriptor, DigestIsOverTheBytesAsGivenAndSizeIsBounded) {
  const std::string compact = descriptorTextForTesting();
  // Indented output holds the same JSON values as the compact text but different bytes, so both
  // decode while their digests differ.
  const std::string spaced = descriptorJSONForTesting().dump(1);
  EXPECT_NE(LocalBackendDescriptor::decode(compact).sha256(),
            LocalBackendDescriptor::decode(spaced).sha256());
  // Pads to 262145 bytes, one more than rawLimit. Trailing spaces are valid JSON whitespace, so
  // size alone decides, and removing one space reaches the limit and is accepted.
  std::string padded = compact + std::string(262145 - compact.size(), ' ');
  EXPECT_FALSE(decodes(padded));
  padded.pop_back();
  EXPECT_TRUE(decodes(padded));
}

// Accepts or refuses on demand and counts its calls, so a test can tell a refusal by the verifier
// from one that came before it.
class ScriptedVerifier final : public LocalBackendInstallationVerifier {
 public:
  bool refuse = false;
  int calls = 0;
  Task<void> verify(const LocalBackendDescriptor&) override {
    // Counted before the throw, so refused verifications are included in calls.
    ++calls;
    if (refuse) throw std::runtime_error("digest of node differs");
    // Makes the function a coroutine, so the throw above happens inside the task's body and not as
    // a plain exception from the call.
    co_return;
  }
};

TEST(LocalBackendVerifiedInstallation, AdmitsOnlyWhatTheVerifierAccepts) {
  ManualExecutor executor;
  ScriptedVerifier verifier;
  const auto installation = runTaskForTesting(
      executor, LocalBackendVerifiedInstallation::admit(descriptorTextForTesting(), verifier));
  EXPECT_EQ(installation.descriptor().installationID(), kInstallationIDForTesting);
  // The verifier's own exception must arrive as runtime_error; it is not converted to
  // LocalBackendCoreFailure.
  verifier.refuse = true;
  EXPECT_THROW(runTaskForTesting(executor, LocalBackendVerifiedInstallation::admit(
                                               descriptorTextForTesting(), verifier)),
               std::runtime_error);
  // A descriptor that does not decode never reaches the verifier.
  EXPECT_THROW(runTaskForTesting(executor, LocalBackendVerifiedInstallation::admit("{}", verifier)),
               LocalBackendCoreFailure);
  // One call accepted and one refused; the "{}" attempt added none.
  EXPECT_EQ(verifier.calls, 2);
}

}  // namespace descriptor_test
}  // namespace norvale
