/*
 * Checks the grant reader against one valid reply and small changes to it. The first test covers
 * the values read and the handing-out deadline, the second the refusals and two edge values that
 * must still pass. Both start from validGrantReply(), so that reply has to stay valid for session
 * kGrantSession and generation 3, or the refusal cases would pass for the wrong reason.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "features/recording/direct-stt/DirectSttGrant.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using std::chrono::seconds;

constexpr const char* kGrantSession = "11111111-1111-4111-8111-111111111111";

// The "unknown" member shows that extra members are ignored rather than refused.
json validGrantReply() {
  return {{"session_id", kGrantSession},
          {"capture_generation", 3},
          {"grant_id", "33333333-3333-4333-8333-333333333333"},
          {"grant_proof", "proof"},
          {"access_token", "a.b.c"},
          {"expires_in", 30},
          {"language", "ja"},
          {"terms", json::array({"議事録", "決算"})},
          {"unknown", true}};
}

TEST(DirectSttGrant, ReadsAValidReplyAndHandsItOutUntilTwoSecondsBeforeExpiry) {
  const DirectSttGrant grant =
      DirectSttGrant::fromReply(validGrantReply(), kGrantSession, 3, seconds(100));
  EXPECT_EQ(grant.id, "33333333-3333-4333-8333-333333333333");
  EXPECT_EQ(grant.proof, "proof");
  EXPECT_EQ(grant.token, "a.b.c");
  EXPECT_EQ(grant.language, "ja");
  EXPECT_EQ(grant.terms, (std::vector<std::string>{"議事録", "決算"}));
  EXPECT_EQ(grant.openUntil, seconds(128));

  // Lifetimes around the two-second margin: 1 - 2 is negative and is raised to 0, 2 - 2 is exactly
  // 0, and 3 - 2 gives the first deadline later than the sending time, 101 s.
  for (auto [expiresIn, openFor] : {std::pair{1, 0}, std::pair{2, 0}, std::pair{3, 1}}) {
    json reply = validGrantReply();
    reply["expires_in"] = expiresIn;
    EXPECT_EQ(DirectSttGrant::fromReply(reply, kGrantSession, 3, seconds(100)).openUntil,
              seconds(100 + openFor));
  }
}

TEST(DirectSttGrant, RefusesEveryBrokenReplyAsInvalidReceipt) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  // Each case breaks a single member, so a refusal can be traced to it. Sizes and counts sit one
  // past their limits (4097, 16385, 31, 81), and the wrong-type cases show that "3" is not taken
  // for 3, nor true for 1.
  const Case cases[] = {
      {"other session", [](json& r) { r["session_id"] = "22222222-2222-4222-8222-222222222222"; }},
      {"other generation", [](json& r) { r["capture_generation"] = 4; }},
      {"generation 0", [](json& r) { r["capture_generation"] = 0; }},
      {"generation as text", [](json& r) { r["capture_generation"] = "3"; }},
      {"upper-case grant id",
       [](json& r) { r["grant_id"] = "33333333-3333-4333-8333-33333333333A"; }},
      {"empty proof", [](json& r) { r["grant_proof"] = ""; }},
      {"proof of 4097 bytes", [](json& r) { r["grant_proof"] = std::string(4097, 'p'); }},
      {"empty token", [](json& r) { r["access_token"] = ""; }},
      {"token of 16385 bytes", [](json& r) { r["access_token"] = std::string(16385, 't'); }},
      {"expires in 31", [](json& r) { r["expires_in"] = 31; }},
      {"expires in 0", [](json& r) { r["expires_in"] = 0; }},
      {"expires as boolean", [](json& r) { r["expires_in"] = true; }},
      {"language fr", [](json& r) { r["language"] = "fr"; }},
      {"81 terms", [](json& r) { r["terms"] = json(std::vector<std::string>(81, "t")); }},
      {"no terms", [](json& r) { r.erase("terms"); }},
      {"a term that is not text", [](json& r) { r["terms"] = json::array({1}); }},
      {"no session", [](json& r) { r.erase("session_id"); }},
  };
  for (const Case& c : cases) {
    // A fresh reply for each case keeps one change from leaking into the next.
    json reply = validGrantReply();
    c.change(reply);
    try {
      DirectSttGrant::fromReply(reply, kGrantSession, 3, seconds(0));
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const AudioCaptureFailure& failure) {
      // Catching by hand lets the kind be checked and the case named. An exception of another type
      // is not caught here and fails the whole test.
      EXPECT_EQ(failure.kind(), AudioCaptureFailure::Kind::invalidReceipt) << c.name;
    }
  }
  // The accepted side of two limits: terms must be present but may be empty, and a proof of
  // exactly 4096 bytes passes where 4097 is refused above.
  json emptyTerms = validGrantReply();
  emptyTerms["terms"] = json::array();
  EXPECT_TRUE(DirectSttGrant::fromReply(emptyTerms, kGrantSession, 3, seconds(0)).terms.empty());
  json proofAtLimit = validGrantReply();
  proofAtLimit["grant_proof"] = std::string(4096, 'p');
  EXPECT_NO_THROW(DirectSttGrant::fromReply(proofAtLimit, kGrantSession, 3, seconds(0)));
}

}  // namespace
}  // namespace norvale
