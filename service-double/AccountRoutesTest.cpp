/*
 * Drives the account and trial access endpoints over HTTP and compares status, body and stored
 * state. The fixture starts a service, installs the session routes and then the account routes,
 * and registers three bearers. Tests talk to the service through send and use the store's hooks
 * for what a client cannot do itself, such as reading the e-mailed code. refusal checks the form
 * of an error body along with its code, and verify runs both verification steps in a row. The
 * fixture is built anew for each test, so users and invitations do not carry over.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "base/crypto/UUID.h"
#include "service-double/AccountRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SoupTestClient.h"

namespace norvale::servicedouble::accountroutes {
namespace {

using nlohmann::json;
using testing::ClientReply;
using testing::ClientRequest;
using testing::SoupTestClient;
using testing::TestLoop;

// These ids sort before those of addPilotUsers, whose last group starts with 7.
constexpr const char* kApplicant = "00000000-0000-4000-8000-00000000c001";
constexpr const char* kStranger = "00000000-0000-4000-8000-00000000c002";
constexpr const char* kOperator = "00000000-0000-4000-8000-00000000c003";
// Has the length and alphabet of a real token; being fixed, it lets a test register an invitation
// and then name it in requests.
const std::string kInvitation(43, 'Q');

class AccountRoutesTest : public ::testing::Test {
 protected:
  // The order matters: the session routes yield the accounts object that installAccountRoutes
  // needs to resolve bearers, and the store exists only after that. Only the operator has an entry
  // in the store at the start; the other two are known by their bearer alone.
  void SetUp() override {
    service.listen();
    accounts = installSessionRoutes(service);
    accounts->addAccessToken("applicant", kApplicant);
    accounts->addAccessToken("stranger", kStranger);
    accounts->addAccessToken("operator", kOperator);
    store = installAccountRoutes(service, accounts);
    store->setOperator(kOperator, true);
  }

  ClientReply send(std::string method, const std::string& path, std::optional<json> body = {},
                   std::optional<std::string> key = {}, std::string token = "applicant") {
    ClientRequest request{std::move(method), service.baseURL() + path, {}, {}};
    // An empty token leaves the header out, which is how a test sends an anonymous request. A
    // missing key is likewise not sent at all, and a missing body stays empty.
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    if (key) request.headers.emplace_back("Idempotency-Key", *key);
    if (body) request.body = body->dump();
    return client.send(request);
  }
  static json parsed(const ClientReply& reply) { return json::parse(reply.body); }
  // The refusal's code, after checking the error body's shape.
  static std::string refusal(const ClientReply& reply) {
    const json body = json::parse(reply.body);
    // EXPECT and not ASSERT, because the fatal form cannot be used in a function that returns a
    // value. A missing code comes back as an empty string and then fails the caller's comparison.
    EXPECT_EQ(body.size(), 2u) << reply.body;
    EXPECT_TRUE(crypto::UUID::isCanonical(body.value("request_id", ""))) << reply.body;
    return body.value("code", "");
  }
  static std::string key() { return crypto::UUID::random().lowercaseString(); }

  // A verified challenge for the invitation token, by `user`'s bearer.
  std::string verify(const std::string& token, const std::string& bearer = "applicant") {
    // Both steps use the same bearer, since only the user who began a challenge can complete it.
    const ClientReply begun =
        send("POST", "/v1/invitation-verifications",
             json{{"invitation_kind", "PILOT"}, {"token", token}}, key(), bearer);
    EXPECT_EQ(begun.status, 200u) << begun.body;
    const std::string challenge = parsed(begun).at("challenge_id");
    const ClientReply done =
        send("POST", "/v1/invitation-verifications/complete",
             json{{"challenge_id", challenge}, {"code", store->codeFor(challenge)}}, key(), bearer);
    // Holds for the default reply only; a store set to answer 204 would fail here.
    EXPECT_EQ(done.status, 200u) << done.body;
    return challenge;
  }
  // The one form of the command that acceptInvitation takes. A test can spoil a single field of it
  // and know that this field causes the refusal.
  static json acceptBody(const std::string& token) {
    return {{"action", "ACCEPT"},    {"invite_id", nullptr}, {"invited_email", nullptr},
            {"expires_at", nullptr}, {"token", token},       {"expected_status", "INVITED"}};
  }

  // Declared before the service and the client, which are built from it. Members are destroyed in
  // reverse order, so the loop outlives both.
  TestLoop loop;
  ServiceDouble service{loop.context()};
  SoupTestClient client{loop};
  std::shared_ptr<SessionAccounts> accounts;
  std::shared_ptr<AccessAccounts> store;
};

TEST_F(AccountRoutesTest, WorkspacesAndStatusHaveTheirExactShapes) {
  // The store has no entry for the applicant yet, so this checks the defaults. Whole objects are
  // compared, so an extra key fails just as a missing one does.
  EXPECT_EQ(
      parsed(send("GET", "/v1/users/me/workspaces")),
      (json{{"user_id", kApplicant}, {"pilot_status", "NONE"}, {"workspaces", json::array()}}));
  const std::string workspace = "00000000-0000-4000-8000-00000000b001";
  store->setPilot(kApplicant, "ACTIVE");
  store->addWorkspace(kApplicant, workspace);
  store->setUsage(kApplicant, 3, 4);
  EXPECT_EQ(
      parsed(send("GET", "/v1/users/me/workspaces")),
      (json{
          {"user_id", kApplicant},
          {"pilot_status", "ACTIVE"},
          {"workspaces",
           json::array(
               {{{"id", workspace}, {"kind", "PERSONAL"}, {"role", "OWNER"}, {"version", 1}}})}}));
  // setPilot does not touch the request, so both request fields stay null although the user is
  // active.
  EXPECT_EQ(parsed(send("GET", "/v1/pilot-access/request")), (json{{"user_id", kApplicant},
                                                                   {"active", true},
                                                                   {"suspended", false},
                                                                   {"reissue_available", false},
                                                                   {"openai_dispatches", 3},
                                                                   {"deepgram_connections", 4},
                                                                   {"request_state", nullptr},
                                                                   {"requested_at", nullptr}}));

  const ClientReply anonymous = send("GET", "/v1/users/me/workspaces", {}, {}, "");
  EXPECT_EQ(anonymous.status, 401u);
  EXPECT_EQ(refusal(anonymous), "UNAUTHENTICATED");
}

TEST_F(AccountRoutesTest, AnAccessRequestIsPendingFromNowAndRefusedWhenSuspended) {
  const ClientReply applied =
      send("POST", "/v1/pilot-access/request", json{{"email", "taro@example.jp"}});
  ASSERT_EQ(applied.status, 200u) << applied.body;
  const json status = parsed(applied);
  EXPECT_EQ(status.size(), 8u);
  EXPECT_EQ(status["request_state"], "PENDING");
  EXPECT_TRUE(std::regex_match(status["requested_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  // Reading the status must not alter it: the date set by the application comes back unchanged.
  EXPECT_EQ(parsed(send("GET", "/v1/pilot-access/request")), status);

  struct Case {
    json body;
    unsigned status;
    const char* code;
  };
  // The applicant's request is pending by now, but the body is checked before any state, so an
  // extra key, an empty address and a value that is not a string each get 400.
  const std::vector<Case> cases = {
      {json{{"email", "taro@example.jp"}, {"name", "x"}}, 400, "INVALID_REQUEST"},
      {json{{"email", ""}}, 400, "INVALID_REQUEST"},
      {json{{"email", 5}}, 400, "INVALID_REQUEST"},
  };
  for (const Case& c : cases) {
    const ClientReply reply = send("POST", "/v1/pilot-access/request", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(refusal(reply), c.code) << c.body;
  }
  store->setSuspended(kStranger, true);
  const ClientReply suspended =
      send("POST", "/v1/pilot-access/request", json{{"email", "jiro@example.jp"}}, {}, "stranger");
  EXPECT_EQ(suspended.status, 403u);
  EXPECT_EQ(refusal(suspended), "PILOT_SUSPENDED");
  // The suspension is checked before the request is written, so the refused call leaves none
  // behind.
  EXPECT_EQ(store->requestStateOf(kStranger), std::nullopt);
}

TEST_F(AccountRoutesTest, AnInvitationIsAcceptedOnlyAfterItsCodeWasVerifiedByTheSameUser) {
  store->addInvitation(kInvitation, "taro@example.jp");
  const json begin{{"invitation_kind", "PILOT"}, {"token", kInvitation}};

  // A well-formed token that was never registered passes the form check and fails at the lookup,
  // hence 404 and not 400.
  const ClientReply unknown =
      send("POST", "/v1/invitation-verifications",
           json{{"invitation_kind", "PILOT"}, {"token", std::string(43, 'z')}}, key());
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(refusal(unknown), "VERIFICATION_UNAVAILABLE");
  // The same body succeeds below with a key, so the missing header alone causes this 400.
  const ClientReply keyless = send("POST", "/v1/invitation-verifications", begin);
  EXPECT_EQ(keyless.status, 400u);
  EXPECT_EQ(refusal(keyless), "INVALID_REQUEST");

  const ClientReply begun = send("POST", "/v1/invitation-verifications", begin, key());
  ASSERT_EQ(begun.status, 200u) << begun.body;
  const json challenge = parsed(begun);
  EXPECT_EQ(challenge.size(), 3u);
  EXPECT_TRUE(crypto::UUID::isCanonical(challenge["challenge_id"].get<std::string>()));
  EXPECT_EQ(challenge["expires_in_seconds"], 600);
  EXPECT_EQ(challenge["status"], "ACCEPTED");
  const std::string id = challenge["challenge_id"];
  EXPECT_EQ(store->lastChallenge(), id);
  const std::string code = store->codeFor(id);
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{8}")));

  // A challenge has been begun but its code not yet entered, and that alone must not activate
  // anyone.
  const ClientReply early =
      send("POST", "/v1/pilot-access/commands", acceptBody(kInvitation), key());
  EXPECT_EQ(early.status, 409u);
  EXPECT_EQ(refusal(early), "INVITATION_STATE_CHANGED");

  // The code is random and could itself be 00000000, so the wrong one is picked to differ in that
  // case too.
  const std::string wrong = code == "00000000" ? "11111111" : "00000000";
  // First the right user with a wrong code, then the right code from another user. Neither attempt
  // uses up the challenge, so the applicant's correct one afterwards still succeeds.
  for (const auto& [attempt, bearer] : {std::pair{wrong, "applicant"}, {code, "stranger"}}) {
    const ClientReply refused = send("POST", "/v1/invitation-verifications/complete",
                                     json{{"challenge_id", id}, {"code", attempt}}, key(), bearer);
    EXPECT_EQ(refused.status, 400u) << bearer;
    EXPECT_EQ(refusal(refused), "VERIFICATION_UNAVAILABLE") << bearer;
  }
  const ClientReply verified = send("POST", "/v1/invitation-verifications/complete",
                                    json{{"challenge_id", id}, {"code", code}}, key());
  EXPECT_EQ(verified.status, 200u);
  EXPECT_EQ(parsed(verified), json::object());

  // The stranger verified nothing, so the applicant's token is not theirs.
  const ClientReply foreign =
      send("POST", "/v1/pilot-access/commands", acceptBody(kInvitation), key(), "stranger");
  EXPECT_EQ(refusal(foreign), "INVITATION_STATE_CHANGED");

  json tampered = acceptBody(kInvitation);
  // The invitation is verified and ready for acceptance here, so only the altered field can cause
  // the refusal. It is a 400 for the form, not a 409 for the state, and the invitation stays
  // unused for the next call.
  tampered["expected_status"] = "ACTIVE";
  EXPECT_EQ(refusal(send("POST", "/v1/pilot-access/commands", tampered, key())), "INVALID_REQUEST");

  const ClientReply accepted =
      send("POST", "/v1/pilot-access/commands", acceptBody(kInvitation), key());
  ASSERT_EQ(accepted.status, 200u) << accepted.body;
  const json reply = parsed(accepted);
  EXPECT_EQ(reply.size(), 4u);
  EXPECT_TRUE(crypto::UUID::isCanonical(reply["invite_id"].get<std::string>()));
  EXPECT_EQ(reply["status"], "ACTIVE");
  EXPECT_EQ(reply["activated_user_id"], kApplicant);
  EXPECT_TRUE(reply["invitation_url"].is_null());
  EXPECT_EQ(store->pilotOf(kApplicant), "ACTIVE");
  // No workspace was added by a hook, so the single one was created by the acceptance.
  EXPECT_EQ(store->workspacesOf(kApplicant).size(), 1u);

  // A used invitation starts no new verification.
  const ClientReply again = send("POST", "/v1/invitation-verifications", begin, key());
  EXPECT_EQ(again.status, 404u);
  EXPECT_EQ(refusal(again), "VERIFICATION_UNAVAILABLE");
}

TEST_F(AccountRoutesTest, ACompletedVerificationMayAnswer204WithoutABody) {
  store->addInvitation(kInvitation, "taro@example.jp");
  store->respondEmptyWith204(true);
  // The two steps are written out because verify expects 200 at the end.
  const ClientReply begun = send("POST", "/v1/invitation-verifications",
                                 json{{"invitation_kind", "PILOT"}, {"token", kInvitation}}, key());
  const std::string id = parsed(begun).at("challenge_id");
  const ClientReply done = send("POST", "/v1/invitation-verifications/complete",
                                json{{"challenge_id", id}, {"code", store->codeFor(id)}}, key());
  EXPECT_EQ(done.status, 204u);
  EXPECT_TRUE(done.body.empty());
}

TEST_F(AccountRoutesTest, OperatorListPagesByUserIDAndRefusesOthers) {
  // The default bearer is the applicant, who is signed in but not an operator, hence 403 and not
  // 401.
  const ClientReply refused = send("GET", "/v1/admin/pilot-access");
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refusal(refused), "OPERATOR_REQUIRED");
  // The body is well formed, so the refusal rests on the caller's role alone.
  EXPECT_EQ(refusal(send("POST", "/v1/admin/pilot-access",
                         json{{"action", "SUSPEND"}, {"user_id", kStranger}})),
            "OPERATOR_REQUIRED");

  // One more than the default page of 100, so that the list needs a second page with a single user
  // on it.
  const std::vector<std::string> ids = store->addPilotUsers(101);
  const json first = parsed(send("GET", "/v1/admin/pilot-access", {}, {}, "operator"));
  ASSERT_EQ(first["users"].size(), 100u);
  // Serial numbers start at 1 in a new store, which fixes the name and address of the first user.
  EXPECT_EQ(first["users"][0], (json{{"user_id", ids[0]},
                                     {"display_name", "試用者 1"},
                                     {"email", "pilot-1@example.invalid"},
                                     {"request_state", "PENDING"},
                                     {"active", false},
                                     {"suspended", false},
                                     {"reissue_available", false},
                                     {"openai_dispatches", 0},
                                     {"deepgram_connections", 0}}));
  // The last id of a page is the cursor for the next one. The cursor itself is left out there, so
  // no user appears twice.
  const std::string last = first["users"][99]["user_id"];
  EXPECT_EQ(last, ids[99]);
  // Neither the operator nor the user who only asked (and was refused) is
  // listed.
  const json second =
      parsed(send("GET", "/v1/admin/pilot-access?after_id=" + last, {}, {}, "operator"));
  ASSERT_EQ(second["users"].size(), 1u);
  EXPECT_EQ(second["users"][0]["user_id"], ids[100]);

  const ClientReply badCursor =
      send("GET", "/v1/admin/pilot-access?after_id=NOT-AN-ID", {}, {}, "operator");
  EXPECT_EQ(badCursor.status, 400u);
  EXPECT_EQ(refusal(badCursor), "INVALID_REQUEST");
}

TEST_F(AccountRoutesTest, ApprovalIssuesALinkWhoseTokenTheApplicantCanRedeem) {
  // The reissue further down sends no address, so the profile is what supplies one then.
  accounts->setProfile(kApplicant, "山田 太郎", "taro@example.jp");
  store->setLinkOrigin("https://links.example.jp");
  const json approve{{"action", "APPROVE"}, {"user_id", kApplicant}, {"email", "taro@example.jp"}};

  // Only a pending request is approved or rejected.
  store->setRequest(kApplicant, "REJECTED", "2026-01-02T03:04:05Z");
  // The body is valid and the user known through setRequest, so the 409 comes from the REJECTED
  // state.
  const ClientReply notPending = send("POST", "/v1/admin/pilot-access", approve, {}, "operator");
  EXPECT_EQ(notPending.status, 409u);
  EXPECT_EQ(refusal(notPending), "PILOT_REQUEST_CHANGED");

  // Applying again takes the request from REJECTED to PENDING, which the same approve body then
  // needs to succeed.
  send("POST", "/v1/pilot-access/request", json{{"email", "taro@example.jp"}});
  const ClientReply approved = send("POST", "/v1/admin/pilot-access", approve, {}, "operator");
  ASSERT_EQ(approved.status, 200u) << approved.body;
  json user = parsed(approved);
  const std::string url = user["invitation_url"];
  const std::string prefix = "https://links.example.jp/invite#token=";
  // ASSERT stops the test here, as cutting the token out by the prefix's length makes sense only
  // if the prefix matches.
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  const std::string token = url.substr(prefix.size());
  EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}"))) << token;
  user.erase("invitation_url");
  EXPECT_EQ(user["request_state"], "APPROVED");
  // Approval turns this on, which is what permits the REISSUE below although the request is no
  // longer PENDING.
  EXPECT_EQ(user["reissue_available"], true);
  EXPECT_EQ(user["display_name"], "山田 太郎");

  // A reissue replaces the link: the first token no longer verifies.
  const ClientReply reissued =
      send("POST", "/v1/admin/pilot-access", json{{"action", "REISSUE"}, {"user_id", kApplicant}},
           {}, "operator");
  ASSERT_EQ(reissued.status, 200u) << reissued.body;
  const std::string fresh =
      parsed(reissued)["invitation_url"].get<std::string>().substr(prefix.size());
  // The token is well formed and was valid until the reissue marked it as used, so the lookup
  // refuses it like an unknown one.
  EXPECT_EQ(refusal(send("POST", "/v1/invitation-verifications",
                         json{{"invitation_kind", "PILOT"}, {"token", token}}, key())),
            "VERIFICATION_UNAVAILABLE");
  // Only the newest link leads to activation: its token goes through both verification steps
  // before the accept command.
  verify(fresh);
  EXPECT_EQ(send("POST", "/v1/pilot-access/commands", acceptBody(fresh), key()).status, 200u);
  EXPECT_EQ(store->pilotOf(kApplicant), "ACTIVE");

  // An active user can still be suspended. The command issues no link, so the reply must lack
  // invitation_url altogether, not carry it as null.
  const ClientReply suspended =
      send("POST", "/v1/admin/pilot-access", json{{"action", "SUSPEND"}, {"user_id", kApplicant}},
           {}, "operator");
  EXPECT_EQ(parsed(suspended)["suspended"], true);
  EXPECT_EQ(parsed(suspended).count("invitation_url"), 0u);
  // The keys and the user id are in order, so the refusal comes from the unknown action, after the
  // target has been found.
  EXPECT_EQ(refusal(send("POST", "/v1/admin/pilot-access",
                         json{{"action", "DELETE"}, {"user_id", kApplicant}}, {}, "operator")),
            "INVALID_REQUEST");
}

}  // namespace
}  // namespace norvale::servicedouble::accountroutes
