/*
 * Runs the invitation flow against a scripted service, a fake password store and an executor whose
 * clocks the test moves by hand. A test queues or holds a reply, calls the coordinator, lets the
 * executor run until idle and then looks at the phase, the message, the recorded requests and the
 * stored record. Several coordinators made in one test share the same store, which is how a later
 * start of the app is imitated. The token parser has a table of its own at the top.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/crypto/UUID.h"
#include "features/account/access/InvitationCoordinator.h"
#include "features/account/access/InvitationResumeStore.h"
#include "features/account/access/InvitationToken.h"
#include "features/account/access/ScriptedCallForTesting.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Phase = InvitationCoordinator::Phase;
using namespace std::chrono_literals;

constexpr char kInvitationOrigin[] = "https://api.example.jp";
constexpr char kInvitedActor[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kChallenge[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char kInvite[] = "16fd2706-8baf-433b-82eb-8c7fada847da";
// Has the exact length and uses letters, digits, "_" and "-", so the parser rows can break one
// rule at a time.
const std::string kInvitationToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-9";  // 43

TEST(InvitationToken, Parse) {
  ProductionAPI api{std::string(kInvitationOrigin), std::string("https://api2.example.jp")};
  // Each row gives input, origin and expected token. A link is accepted from either production
  // origin when the flow runs on production, and from the local origin when it runs there; a
  // production link on the local origin is refused. A bare token passes on both.
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {"  " + std::string(kInvitationOrigin) + "/invite#token=" + kInvitationToken + "\n",
       kInvitationOrigin, kInvitationToken},
      {"https://api2.example.jp/invite#token=" + kInvitationToken, kInvitationOrigin,
       kInvitationToken},
      {kInvitationToken, "http://127.0.0.1:4317", kInvitationToken},
      {std::string(kInvitationOrigin) + "/invite#token=" + kInvitationToken,
       "http://127.0.0.1:4317", std::nullopt},
      {"http://127.0.0.1:4317/invite#token=" + kInvitationToken, "http://127.0.0.1:4317",
       kInvitationToken},
      {kInvitationToken.substr(1), kInvitationOrigin, std::nullopt},
      {kInvitationToken + "A", kInvitationOrigin, std::nullopt},
      {kInvitationToken.substr(1) + "=", kInvitationOrigin, std::nullopt},
      {kInvitationToken.substr(1) + "+", kInvitationOrigin, std::nullopt},
      {std::string(kInvitationOrigin) + "/invite#token=", kInvitationOrigin, std::nullopt},
      {"", kInvitationOrigin, std::nullopt},
  };
  for (const auto& [input, origin, token] : cases)
    EXPECT_EQ(InvitationToken::parse(input, origin, api), token) << input << " @ " << origin;
}

// The smallest reply that passes the shape check. Tests of refused replies differ from it in one
// member.
json challengeReply() {
  return {{"challenge_id", kChallenge}, {"expires_in_seconds", 600}, {"status", "ACCEPTED"}};
}

// Names kInvitedActor as the activated user, the same actor that make() passes to the coordinator;
// the check compares the two.
json acceptReply() {
  return {{"invite_id", kInvite},
          {"status", "ACTIVE"},
          {"activated_user_id", kInvitedActor},
          {"invitation_url", nullptr}};
}

// Begins with the name of the first step, so it fits failures of requestCode and not those of the
// later steps.
const std::string kInvalid =
    "確認メールの要求の応答を確認できませんでした。同じ操作を再試行し、継続できない場合は招待コード"
    "からやり直してください。（確認コード: INVITATION_RESPONSE_INVALID）";

// The lambdas given to the coordinator refer to these members, so a test's coordinators must end
// before the fixture does; as locals of the test body they do.
class InvitationCoordinatorTest : public ::testing::Test {
 protected:
  // Builds a coordinator over the shared fakes. Changing canAct or contextValid later takes effect
  // at once, since the callbacks read the members on each call.
  std::unique_ptr<InvitationCoordinator> make() {
    auto coordinator = std::make_unique<InvitationCoordinator>(
        executor, kInvitedActor, kInvitationOrigin,
        ProductionAPI{std::string(kInvitationOrigin), std::nullopt}, service.asCall(),
        [this] { return canAct; }, [this] { return contextValid; },
        [this]() -> std::unique_ptr<InvitationResumePersistence> {
          // Counts factory runs, which shows whether the coordinator reuses its store.
          ++storesMade;
          return std::make_unique<InvitationResumeStore>(
              kInvitationOrigin, kInvitedActor, InvitationResumeStore::Operations::over(secrets));
        });
    coordinator->onChange = [this] { ++changes; };
    coordinator->onAccepted = [this] { ++accepted; };
    return coordinator;
  }

  double seconds(ClockKind kind) const {
    return std::chrono::duration<double>(executor.now(kind)).count();
  }

  // Reads through a new store over the same secrets, so it sees what was really written and not
  // what a coordinator has cached.
  std::optional<InvitationResumeRecord> saved() {
    return InvitationResumeStore(kInvitationOrigin, kInvitedActor,
                                 InvitationResumeStore::Operations::over(secrets))
        .read();
  }

  // Requests the e-mail and lets its reply arrive after `delay`.
  void requestCode(InvitationCoordinator& coordinator, std::chrono::seconds delay = 0s) {
    // The reply is held first, so the request can go out, time can pass and the answer can then
    // arrive. With a delay of 5 seconds the request time and the issue time differ by 5.
    service.hold();
    coordinator.requestCode(kInvitationToken);
    executor.runUntilIdle();
    executor.advance(delay);
    service.release(challengeReply());
    executor.runUntilIdle();
  }

  ManualExecutor executor;
  ScriptedCallForTesting service;
  FakeGenericPasswordStore secrets;
  bool canAct = true;
  bool contextValid = true;
  int changes = 0;
  int accepted = 0;
  int storesMade = 0;
};

// Follows one coordinator through each phase and checks the request, the message and the stored
// record at the steps where they change.
TEST_F(InvitationCoordinatorTest, ThreeStepsToAcceptance) {
  auto coordinator = make();
  EXPECT_EQ(coordinator->message(), "招待コードを入力してください。");
  // Fails in the parser, so the text changes but no request is sent and the phase stays at token.
  coordinator->requestCode("not a token");
  EXPECT_EQ(coordinator->message(), "招待コードを確認してください。");
  EXPECT_TRUE(service.requests.empty());

  requestCode(*coordinator);
  ASSERT_EQ(service.requests.size(), 1u);
  EXPECT_EQ(service.requests[0].path, "/v1/invitation-verifications");
  EXPECT_EQ(service.requests[0].body,
            (json{{"invitation_kind", "PILOT"}, {"token", kInvitationToken}}));
  EXPECT_EQ(coordinator->phase(), Phase::code);
  EXPECT_EQ(coordinator->message(),
            "有効な招待の場合、招待先メールに確認コードが届きます。有効期限は最大10分です。");
  ASSERT_TRUE(saved());
  EXPECT_EQ(saved()->phase, InvitationResumeRecord::Phase::code);

  // Seven digits, eight full-width digits and eight bytes with a space in them: each is refused
  // before a request is made, as the count of one below confirms.
  for (const std::string code : {"1234567", "１２３４５６７８", "1234 678"}) {
    coordinator->verifyCode(code);
    EXPECT_EQ(coordinator->message(), "8桁の数字を入力してください。") << code;
  }
  EXPECT_EQ(service.requests.size(), 1u);
  // Queued before the call, because the step takes its reply as soon as the executor runs.
  service.reply(json::object());
  coordinator->verifyCode("12345678");
  executor.runUntilIdle();
  EXPECT_EQ(service.requests[1].body, (json{{"challenge_id", kChallenge}, {"code", "12345678"}}));
  EXPECT_EQ(coordinator->phase(), Phase::verified);
  EXPECT_EQ(saved()->phase, InvitationResumeRecord::Phase::verified);

  service.reply(acceptReply());
  coordinator->accept();
  executor.runUntilIdle();
  EXPECT_EQ(service.requests[2].path, "/v1/pilot-access/commands");
  EXPECT_EQ(service.requests[2].body, (json{{"action", "ACCEPT"},
                                            {"invite_id", nullptr},
                                            {"invited_email", nullptr},
                                            {"expires_at", nullptr},
                                            {"token", kInvitationToken},
                                            {"expected_status", "INVITED"}}));
  // The acceptance key was made with the e-mail code and kept with it.
  ASSERT_TRUE(service.requests[2].key);
  EXPECT_TRUE(crypto::UUID::isCanonical(*service.requests[2].key));
  // The key of the e-mail request is tied to the token, so the acceptance must not reuse it.
  EXPECT_NE(service.requests[2].key, service.requests[0].key);
  EXPECT_EQ(coordinator->phase(), Phase::accepted);
  EXPECT_EQ(accepted, 1);
  EXPECT_FALSE(saved());
  // Two writes and one removal went through the store by now, all with the one object made on
  // first use.
  EXPECT_EQ(storesMade, 1);
}

// Each row breaks one rule of the challenge reply. 599 and 600.5 are both numbers, so they test
// the value, while true and "600" test the type.
TEST_F(InvitationCoordinatorTest, RequestReplyShapes) {
  const std::vector<std::pair<std::string, json>> bad = {
      {"599", {{"challenge_id", kChallenge}, {"expires_in_seconds", 599}, {"status", "ACCEPTED"}}},
      {"600.5",
       {{"challenge_id", kChallenge}, {"expires_in_seconds", 600.5}, {"status", "ACCEPTED"}}},
      {"true",
       {{"challenge_id", kChallenge}, {"expires_in_seconds", true}, {"status", "ACCEPTED"}}},
      {"text",
       {{"challenge_id", kChallenge}, {"expires_in_seconds", "600"}, {"status", "ACCEPTED"}}},
      {"upper challenge",
       {{"challenge_id", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"},
        {"expires_in_seconds", 600},
        {"status", "ACCEPTED"}}},
      {"status", {{"challenge_id", kChallenge}, {"expires_in_seconds", 600}, {"status", "SENT"}}},
      {"extra key",
       {{"challenge_id", kChallenge},
        {"expires_in_seconds", 600},
        {"status", "ACCEPTED"},
        {"x", 1}}},
      {"missing key", {{"challenge_id", kChallenge}, {"status", "ACCEPTED"}}},
  };
  auto coordinator = make();
  // One coordinator serves all rows, since a refused reply leaves it idle in the token phase and
  // ready for the next request.
  for (const auto& [name, reply] : bad) {
    service.reply(reply);
    coordinator->requestCode(kInvitationToken);
    executor.runUntilIdle();
    EXPECT_EQ(coordinator->phase(), Phase::token) << name;
    EXPECT_FALSE(coordinator->busy()) << name;
    EXPECT_EQ(coordinator->message(), kInvalid) << name;
  }
  // The same token repeats its key; another token gets a new one.
  for (std::size_t index = 1; index < service.requests.size(); ++index)
    EXPECT_EQ(service.requests[index].key, service.requests[0].key);
  service.reply(challengeReply());
  // Dropping the first letter and adding a Z keeps the length at 43, so the token is valid but
  // different and starts a new key scope.
  coordinator->requestCode(kInvitationToken.substr(1) + "Z");
  executor.runUntilIdle();
  EXPECT_NE(service.requests.back().key, service.requests[0].key);
  EXPECT_EQ(coordinator->phase(), Phase::code);
}

// A reply that activates another user, or that carries an invitation URL, must not complete the
// flow.
TEST_F(InvitationCoordinatorTest, AcceptanceReplyMustNameThisUser) {
  auto coordinator = make();
  requestCode(*coordinator);
  service.reply(json::object());
  coordinator->verifyCode("12345678");
  executor.runUntilIdle();
  json other = acceptReply();
  other["activated_user_id"] = kInvite;
  json url = acceptReply();
  url["invitation_url"] = "https://api.example.jp/invite#token=x";
  // These are requests 2 and 3, after the e-mail request and the code check. Both attempts are
  // made from the verified phase, which the refused reply leaves in place.
  for (const json& reply : {other, url}) {
    service.reply(reply);
    coordinator->accept();
    executor.runUntilIdle();
    EXPECT_EQ(coordinator->phase(), Phase::verified);
    EXPECT_NE(coordinator->message().find("INVITATION_RESPONSE_INVALID"), std::string::npos);
  }
  EXPECT_EQ(accepted, 0);
  // A retried acceptance repeats its key, as the refused reply did not clear it.
  EXPECT_EQ(service.requests[2].key, service.requests[3].key);
}

// Separates the two clocks: the cooldown follows uptime, while the times in the record are
// wall-clock times.
TEST_F(InvitationCoordinatorTest, CooldownRunsOnUptimeAndValidityFromTheRequest) {
  auto coordinator = make();
  const double requestedAt = seconds(ClockKind::wall);
  // The reply comes 5 seconds after the request. The validity counts from the request and the
  // resend time from the reply, which gives 600 and 5 + 60 = 65.
  requestCode(*coordinator, 5s);
  ASSERT_TRUE(saved());
  EXPECT_DOUBLE_EQ(saved()->expiresAt, requestedAt + 600);
  EXPECT_DOUBLE_EQ(saved()->issuedAt, requestedAt + 5);
  EXPECT_DOUBLE_EQ(saved()->resendAt, requestedAt + 65);

  EXPECT_FALSE(coordinator->canRestart());
  const int before = changes;
  // The wall clock jumping ahead changes nothing: the cooldown is uptime.
  executor.jump(ClockKind::wall, 3600s);
  // One second is left, which is not below the limit of 1, so reset is ignored and the phase stays
  // at code.
  executor.advance(59s);
  EXPECT_FALSE(coordinator->canRestart());
  coordinator->reset();
  EXPECT_EQ(coordinator->phase(), Phase::code);
  executor.advance(1s);
  EXPECT_TRUE(coordinator->canRestart());
  EXPECT_EQ(changes - before, 60);  // one republication a second, the last at 0
  executor.advance(10s);
  EXPECT_EQ(changes - before, 60);  // and then no more
  coordinator->reset();
  EXPECT_EQ(coordinator->phase(), Phase::token);
  EXPECT_FALSE(saved());
}

// Imitates a restart: the first coordinator is closed and a second one takes over from the stored
// record.
TEST_F(InvitationCoordinatorTest, RestoreKeepsTheCooldownLeftOnUptime) {
  {
    auto first = make();
    requestCode(*first);
    first->close();  // the record stays
  }
  ASSERT_TRUE(saved());
  executor.advance(40s);  // 20 s of the cooldown left

  auto restored = make();
  EXPECT_TRUE(restored->restorePending());
  EXPECT_EQ(restored->phase(), Phase::code);
  EXPECT_EQ(restored->message(),
            "メールの8桁の確認コードを入力してください。有効期限は最大10分です。");
  EXPECT_FALSE(restored->canRestart());
  executor.jump(ClockKind::wall, -std::chrono::seconds(10));  // the wall clock moves back
  // Uptime leaves 1 of the 20 seconds. By the wall clock, set back by 10, there would be 11 left,
  // and after the next jump none; neither may change the answer.
  executor.advance(19s);
  EXPECT_FALSE(restored->canRestart());
  executor.jump(ClockKind::wall, 3600s);  // and far ahead
  EXPECT_FALSE(restored->canRestart());
  // The last second of uptime ends the cooldown, although the wall clock has moved by a quite
  // different amount.
  executor.advance(1s);
  EXPECT_TRUE(restored->canRestart());
}

TEST_F(InvitationCoordinatorTest, RestoreRefusesARecordTheClockNoLongerFits) {
  {
    auto first = make();
    requestCode(*first);
    first->close();
  }
  // The wall clock was set back before the code was issued.
  executor.jump(ClockKind::wall, -std::chrono::seconds(120));
  // Its wall clock now reads 120 seconds before the issue time in the record, which the record's
  // validity check does not accept.
  auto restored = make();
  EXPECT_FALSE(restored->restorePending());
  EXPECT_EQ(restored->phase(), Phase::token);
  EXPECT_EQ(restored->message(),
            "保存した確認情報の期限またはPCの時刻を確認できませんでした。招待コードから確認メールを"
            "もう一度リクエストしてください。");
  EXPECT_FALSE(saved());
  // Blocked: a second attempt does not read again.
  const std::size_t reads = secrets.callCount(FakeGenericPasswordStore::Operation::copyMatching);
  // The first attempt set the block, so this one must return before it reaches the store; the
  // unchanged read count proves it.
  EXPECT_FALSE(restored->restorePending());
  EXPECT_EQ(secrets.callCount(FakeGenericPasswordStore::Operation::copyMatching), reads);
}

TEST_F(InvitationCoordinatorTest, RestoreOfAnExpiredOrForeignRecord) {
  {
    auto first = make();
    requestCode(*first);
    first->close();
  }
  // One second past the 600 seconds of validity, as the request and its reply happened at the same
  // moment.
  executor.advance(601s);
  auto expired = make();
  EXPECT_FALSE(expired->restorePending());
  EXPECT_FALSE(saved());

  // Uses the service and account names of this origin and user, so the store does find the entry;
  // what it refuses is the content.
  GenericPasswordItem item{InvitationResumeStore::kService,
                           std::string(kInvitationOrigin) + "|" + kInvitedActor};
  // Valid JSON without the fields of a record. Reading it raises the invalid-record failure, which
  // ends in its own message and in the removal of the entry.
  const std::string garbage = R"({"version":1})";
  secrets.add(item, std::vector<std::uint8_t>(garbage.begin(), garbage.end()));
  auto foreign = make();
  EXPECT_FALSE(foreign->restorePending());
  EXPECT_EQ(
      foreign->message(),
      "保存した招待情報を確認できませんでした。招待コードから確認メールをもう一度リクエストして"
      "ください。（確認コード: INVITATION_RESUME_INVALID）");
  EXPECT_FALSE(saved());
}

TEST_F(InvitationCoordinatorTest, SessionLostResetsAndDeletesTheRecord) {
  auto coordinator = make();
  requestCode(*coordinator);
  service.hold();
  coordinator->verifyCode("12345678");
  executor.runUntilIdle();
  // The session ends while the call is out. The reply that follows is a good one, yet it must not
  // move the phase on.
  canAct = false;
  service.release(json::object());
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->phase(), Phase::token);
  EXPECT_FALSE(coordinator->busy());
  EXPECT_EQ(coordinator->message(),
            "ログインの有効期限が切れました。ログアウトして再ログインしてください。");
  // The record goes although canAct is false, because the removal depends on the context and not
  // on the session.
  EXPECT_FALSE(saved());

  // A refusal met while the session is gone carries its suffix.
  canAct = true;
  // Works right away: the lost session returned the flow to the token phase, and the cooldown
  // holds back reset but not a new request.
  requestCode(*coordinator);
  service.hold();
  coordinator->verifyCode("12345678");
  executor.runUntilIdle();
  canAct = false;
  // Here the call itself fails, so the session text carries the code and status of the failure,
  // unlike the case above.
  service.releaseError(std::make_exception_ptr(HTTPFailure(401, "SESSION_REVOKED")));
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->message(),
            "ログインの有効期限が切れました。ログアウトして再ログインしてください。（確認コード: "
            "SESSION_REVOKED / HTTP 401）");
}

// Each failure of the code check has its own advice after the same opening, and leaves the phase
// at code so that the next row can try again.
TEST_F(InvitationCoordinatorTest, FailureTexts) {
  auto coordinator = make();
  requestCode(*coordinator);
  const std::string name = "確認コードの検証を完了できませんでした。";
  // The first two failures carry a safe code, which appears in the suffix; the last two have none
  // and show the status alone.
  const std::vector<std::pair<HTTPFailure, std::string>> cases = {
      {HTTPFailure(429, "RATE_LIMITED"),
       "操作が多いため、しばらく待ってから同じ操作を再試行してください。（確認コード: RATE_LIMITED "
       "/ HTTP 429）"},
      {HTTPFailure(400, "VERIFICATION_UNAVAILABLE"),
       "コードと招待の有効期限を確認してください。継続できない場合は、招待コードから確認メールをリ"
       "ク"
       "エストし直してください。（確認コード: VERIFICATION_UNAVAILABLE / HTTP 400）"},
      {HTTPFailure(401),
       "ログアウトして同じアカウントで再ログインし、招待コードからやり直してください。（HTTP "
       "401）"},
      {HTTPFailure(500),
       "接続を確認して同じ操作を再試行してください。繰り返す場合は確認コードを添えて問い合わせてく"
       "だ"
       "さい。（HTTP 500）"},
  };
  for (const auto& [failure, reason] : cases) {
    service.fail(std::make_exception_ptr(failure));
    coordinator->verifyCode("12345678");
    executor.runUntilIdle();
    EXPECT_EQ(coordinator->message(), name + reason);
    EXPECT_EQ(coordinator->phase(), Phase::code);
  }
  // The same code keeps its key.
  EXPECT_EQ(service.requests[1].key, service.requests[4].key);
}

// The same failure as in the previous test, but met after a restore, where the advice is to begin
// again with the invitation code.
TEST_F(InvitationCoordinatorTest, ARestoredFlowExplainsAnUnavailableVerification) {
  {
    auto first = make();
    requestCode(*first);
    first->close();
  }
  auto restored = make();
  // Sets the flag that selects the other text; without a successful restore the ordinary one would
  // appear.
  ASSERT_TRUE(restored->restorePending());
  service.fail(std::make_exception_ptr(HTTPFailure(400, "VERIFICATION_UNAVAILABLE")));
  restored->verifyCode("12345678");
  executor.runUntilIdle();
  EXPECT_EQ(
      restored->message(),
      "確認コードの検証を完了できませんでした。保存した確認情報をこのログインでは確認できませんで"
      "した。招待コードからやり直し、新しい確認メールをリクエストしてください。（確認コード: "
      "VERIFICATION_UNAVAILABLE / HTTP 400）");
}

// Neither a failed save nor a failed removal may stop the flow. Both add a line with the status to
// the message that is already there.
TEST_F(InvitationCoordinatorTest, StorageFailuresAreNoticesAndTheFlowGoesOn) {
  auto coordinator = make();
  // Saving goes through the update operation, so forcing its status is enough to make the write
  // fail.
  secrets.setForcedStatus(FakeGenericPasswordStore::Operation::update, -25308);
  requestCode(*coordinator);
  EXPECT_EQ(coordinator->phase(), Phase::code);
  EXPECT_EQ(
      coordinator->message(),
      "有効な招待の場合、招待先メールに確認コードが届きます。有効期限は最大10分です。\n"
      "招待確認の続き情報をキーチェーンに保存できませんでした。この画面では続けられますが、アプ"
      "リを閉じた後は招待コードからやり直してください。（確認コード: "
      "INVITATION_RESUME_STORAGE_FAILED / OSStatus -25308）");
  secrets.setForcedStatus(FakeGenericPasswordStore::Operation::remove, -25308);
  // Lets the cooldown run out, as reset would otherwise be ignored and the removal never tried.
  executor.advance(60s);
  coordinator->reset();
  // The notice of the failed save is gone: the discard starts from a fresh text and appends just
  // the removal's notice.
  EXPECT_EQ(coordinator->message(),
            "招待コードを入力してください。\n招待確認の続き情報をキーチェーンから削除できませんでし"
            "た。この画面では続けられますが、アプリを閉じた後は招待コードからやり直してください。（"
            "確認コード: INVITATION_RESUME_STORAGE_FAILED / OSStatus -25308）");
}

TEST_F(InvitationCoordinatorTest, CloseIgnoresTheRunningStepAndKeepsTheRecord) {
  auto coordinator = make();
  requestCode(*coordinator);
  service.hold();
  coordinator->verifyCode("12345678");
  executor.runUntilIdle();
  // Closed while the code check is out, so the reply released below arrives for an outdated
  // ticket.
  coordinator->close();
  EXPECT_FALSE(coordinator->busy());
  service.release(json::object());
  executor.runUntilIdle();
  // close leaves the phase as it was, and the late reply does not turn it into verified, neither
  // here nor in the record.
  EXPECT_EQ(coordinator->phase(), Phase::code);
  ASSERT_TRUE(saved());
  EXPECT_EQ(saved()->phase, InvitationResumeRecord::Phase::code);
  const int before = changes;
  // Twice the length of the cooldown passes without a change, so the ticker has stopped and the
  // handlers are no longer called.
  executor.advance(120s);
  EXPECT_EQ(changes, before);
}

TEST_F(InvitationCoordinatorTest, DiscardDropsALateReply) {
  auto coordinator = make();
  service.hold();
  coordinator->requestCode(kInvitationToken);
  executor.runUntilIdle();
  // Allowed while the request is still out, unlike reset. It moves to a new ticket, and the reply
  // released next belongs to the old one.
  coordinator->discardPending();
  service.release(challengeReply());
  executor.runUntilIdle();
  // Had the late reply been taken, the phase would be code and a record would exist.
  EXPECT_EQ(coordinator->phase(), Phase::token);
  EXPECT_FALSE(saved());
  // Discarding blocks a later resume.
  EXPECT_FALSE(coordinator->restorePending());
}

}  // namespace
}  // namespace norvale
