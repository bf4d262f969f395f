/*
 * Drives the account and access coordinators through a real HTTP client against a service double,
 * and checks the pages, messages, sent requests and stored secrets that result. A test seeds the
 * double through accounts_ and access_, signs a client in, then calls resolve and after it
 * beginAccess, whose retry closure needs the workspace coordinator to exist. Work advances while
 * the test iterates the loop, so each step is followed by a wait before its result is read. The
 * paging and refusal tests skip the coordinators: they call the admin route directly and pass
 * replies and errors to PilotAccessRules.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Clock.h"
#include "base/crypto/UUID.h"
#include "features/account/access/AccessRequestCoordinator.h"
#include "features/account/access/InvitationCoordinator.h"
#include "features/account/access/InvitationResumeRecord.h"
#include "features/account/access/InvitationResumeStore.h"
#include "features/account/access/PilotAccessRules.h"
#include "features/account/rules/PersonalWorkspaceCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServiceCall.h"
#include "features/session/rules/KeychainRefreshVault.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/AccountRoutes.h"
#include "service-double/Reply.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Page = AccessRequestCoordinator::Page;
using Kind = PersonalWorkspaceResolution::Kind;

// The access flow stops with ACCESS_ACTOR_INVALID before sending anything if its actor is not a
// canonical UUID, so kApplicant must keep this form.
constexpr const char* kApplicant = "3e0d4c2b-1a09-4f8e-9d7c-6b5a4f3e2d1c";
constexpr const char* kOperator = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";
constexpr const char* kWorkspace = "c0ffee00-1234-4abc-9def-0123456789ab";

// The coordinators' call over a real client, as the application binds it.
ServiceCall clientCall(APIClient& client) {
  // The closure holds the client by reference, so the client must outlive every coordinator that
  // was given this call.
  return [&client](std::string path, std::string method, std::optional<json> body,
                   std::optional<std::string> key, ServiceQuery query) {
    return client.call(std::move(path), std::move(method), std::move(body), std::move(key),
                       NativeSessionClient::queryOf(std::move(query)));
  };
}

// The account and access coordinators driven as the application drives
// them, with closures over a real client: libsoup on a private main context
// iterated by the test, against the service double on its own thread.
class AccessIntegrationTest : public ::testing::Test {
 protected:
  // The session routes go in first because the account routes take the accounts object they
  // return.
  AccessIntegrationTest() {
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    access_ = servicedouble::installAccountRoutes(double_.service(), accounts_);
  }
  // Coordinators are closed and destroyed before the clients because their closures refer to those
  // clients, and the flow's retry closure also reaches workspace_.
  ~AccessIntegrationTest() override {
    if (flow_) flow_->close();
    if (invitation_) invitation_->close();
    if (workspace_) workspace_->close();
    flow_.reset();
    invitation_.reset();
    workspace_.reset();
    for (auto& client : clients_) client->close();
    clients_.clear();
    // Let the callbacks of finished exchanges run while their executor lives.
    loop_.drain(100);
  }

  // The double's address replaces any url in the parameters. All clients share keychain_, so a
  // secret written by a test is the one the client reads.
  std::unique_ptr<APIClient> makeClient(APIClient::Parameters parameters) {
    parameters.url = double_.baseURL();
    return std::make_unique<APIClient>(
        std::move(parameters),
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_), nullptr, keychain_},
        executor_);
  }
  // A fixture session of `user` whose access token the double accepts.
  APIClient& signIn(const std::string& user) {
    // The token is registered with the double before the client exists, so the session works
    // without a login exchange. User "u" would get "access-of-u".
    accounts_->addAccessToken("access-of-" + user, user);
    clients_.push_back(makeClient({.userID = user,
                                   .access = "access-of-" + user,
                                   .refresh = "refresh-of-" + user,
                                   .storage = "memory"}));
    // The vector holds pointers, so this reference stays valid when a later signIn makes the
    // vector grow; one test keeps two clients this way.
    return *clients_.back();
  }

  // Iterates the loop until the task ends, for at most ten seconds. An exception thrown by the
  // task comes out of this call, which the refusal test relies on.
  template <class T>
  T run(Task<T> task) {
    return loop_.run(executor_, std::move(task), 10s);
  }
  bool waitFor(const std::function<bool()>& done) { return loop_.iterateUntil(done, 10s); }

  // A stage that stays current and keeps the workspaces it resolved.
  class ResolvedRecord final : public PersonalWorkspaceHost {
   public:
    // resolved_ is declared after workspace_ and is therefore destroyed before it. The fixture's
    // destructor resets workspace_ explicitly, so this reference never outlives the vector.
    explicit ResolvedRecord(std::vector<std::string>& resolved) : resolved_(resolved) {}
    bool workspaceStageCurrent() const override { return true; }
    void workspaceChanged() override {}
    void workspaceResolved(const std::string& id) override { resolved_.push_back(id); }

   private:
    std::vector<std::string>& resolved_;
  };

  // Workspace resolution for `user` over `client`, started.
  void resolve(APIClient& client, const std::string& user) {
    // The user id and the client are passed separately, so the caller must pair them: the
    // coordinator is told about `user`, while the request is made with the client's own token.
    workspace_ = std::make_unique<PersonalWorkspaceCoordinator>(
        executor_, user, [&client] { return client.call("/v1/users/me/workspaces", "GET"); },
        std::make_unique<ResolvedRecord>(resolved_));
    workspace_->retry();
    // A failed ASSERT here leaves only this helper and the test goes on, so tests check outcome()
    // themselves afterwards.
    ASSERT_TRUE(waitFor([this] { return !workspace_->busy(); }));
  }

  // The access flow of that resolution, with the invitation flow keeping its
  // record in the fake secret store.
  void beginAccess(APIClient& client, const std::string& user) {
    // The record is filed under the normalized origin and the user. storedRecord builds its key
    // from the same two values, so both must change together.
    const std::string origin = client.normalizedOrigin();
    invitation_ = std::make_shared<InvitationCoordinator>(
        executor_, user, origin, ProductionAPI{}, clientCall(client), [] { return true; },
        [] { return true; },
        [this, origin, user]() -> std::unique_ptr<InvitationResumePersistence> {
          return std::make_unique<InvitationResumeStore>(
              origin, user, InvitationResumeStore::Operations::over(*keychain_));
        });
    // The final false forbids resuming, so start() discards a pending invitation instead of
    // restoring it. The retry closure dereferences workspace_, which resolve must have set.
    flow_ = std::make_unique<AccessRequestCoordinator>(
        executor_, user, invitation_, clientCall(client), [] { return true; },
        [this] { workspace_->retry(); }, false);
    flow_->start();
  }
  // The flow shows `page` and nothing runs.
  bool settlesOn(Page page) {
    // The page alone is not enough: during a status read an invitation page stays visible while
    // busy is true. load() sets busy before it returns, so a page left from before the call cannot
    // satisfy this wait.
    return waitFor([&] { return flow_->page() == page && !flow_->busy() && !invitation_->busy(); });
  }

  // Reads the secret store directly instead of asking the coordinator, so the tests see what was
  // really persisted.
  std::optional<InvitationResumeRecord> storedRecord(APIClient& client, const std::string& user) {
    const auto bytes = keychain_->storedValue(
        {InvitationResumeStore::kService, client.normalizedOrigin() + "|" + user});
    if (!bytes) return std::nullopt;
    return InvitationResumeRecord::decode(std::string(bytes->begin(), bytes->end()),
                                          client.normalizedOrigin(), user);
  }

  // Order matters here: the executor is built on the loop's context, and members are destroyed in
  // reverse, so the loop and the executor outlast everything that uses them.
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::AccessAccounts> access_;
  std::shared_ptr<FakeGenericPasswordStore> keychain_ =
      std::make_shared<FakeGenericPasswordStore>();
  std::vector<std::unique_ptr<APIClient>> clients_;
  std::unique_ptr<PersonalWorkspaceCoordinator> workspace_;
  std::shared_ptr<InvitationCoordinator> invitation_;
  std::unique_ptr<AccessRequestCoordinator> flow_;
  std::vector<std::string> resolved_;
};

using AccountIntegration = AccessIntegrationTest;
using PilotIntegration = AccessIntegrationTest;

// Follows a session from a stored refresh token to a ready workspace. The double knows the token,
// the account is active and one workspace exists before the client starts.
TEST_F(AccountIntegration, RestoredSessionResolvesItsPersonalWorkspace) {
  accounts_->addRefreshToken("stored-refresh", kApplicant, "ACTIVE");
  access_->setPilot(kApplicant, "ACTIVE");
  access_->addWorkspace(kApplicant, kWorkspace);
  // No access token is given, so the client has to earn one through the restore before any
  // authorised read can work.
  clients_.push_back(makeClient({.userID = kApplicant, .storage = "keychain", .production = true}));
  APIClient* client = clients_.back().get();
  // The vault needs the client's normalized origin, so the client is made first; the secret must
  // then be in place before restoreLogin looks for it.
  KeychainRefreshVault(keychain_, client->normalizedOrigin(), kApplicant,
                       APIClient::productionRefreshService)
      .write("stored-refresh");

  ASSERT_TRUE(run(client->native().restoreLogin()));
  ASSERT_EQ(client->state(), SessionState::active);
  resolve(*client, kApplicant);

  EXPECT_EQ(workspace_->outcome(), (PersonalWorkspaceResolution{Kind::ready, kWorkspace}));
  EXPECT_EQ(workspace_->resolvedWorkspace(), kWorkspace);
  // The host was told exactly once; a repeated report would make this vector longer.
  EXPECT_EQ(resolved_, std::vector<std::string>{kWorkspace});
  // The resolution read with the token the restore earned.
  const auto requests = double_.service().requests();
  // back() on an empty vector is undefined, so the test stops here if nothing was sent. The
  // workspace read must also be the last request made.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/v1/users/me/workspaces");
  EXPECT_EQ(requests.back().header("Authorization"), "Bearer access-1");
}

// Walks one account from the landing page through a refused application, a successful one and a
// later suspension, using the same flow object throughout.
TEST_F(AccountIntegration, AnAccountWithoutAccessSendsItsRequestAndWaits) {
  // The address matters: the flow takes it from the profile, and apply() does nothing without a
  // valid one.
  accounts_->setProfile(kApplicant, "山田 太郎", "taro@example.jp");
  APIClient& client = signIn(kApplicant);
  resolve(client, kApplicant);
  // The outcome carries an empty id when admission is missing, and the host hears of no workspace.
  ASSERT_EQ(workspace_->outcome(), (PersonalWorkspaceResolution{Kind::admissionRequired, {}}));
  EXPECT_TRUE(resolved_.empty());

  beginAccess(client, kApplicant);
  ASSERT_TRUE(settlesOn(Page::landing)) << flow_->message();
  EXPECT_EQ(flow_->message(), "利用申請を送ると、運営が確認します。");
  EXPECT_EQ(flow_->email(), "taro@example.jp");
  ASSERT_TRUE(flow_->canApply());

  // A refusal reaches the page with its code, status and request id; the
  // user reads the state again and sends once more.
  const std::string requestID = "5f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  // Only the POST is scripted. The profile read before it still succeeds, so the error text names
  // the sending stage and not the account check. The second apply below reaches the normal route
  // again.
  double_.service().script("POST", "/v1/pilot-access/request",
                           servicedouble::ScriptedReply::respond(
                               servicedouble::Reply::error(429, "RATE_LIMITED", requestID)));
  flow_->apply();
  ASSERT_TRUE(settlesOn(Page::unavailable)) << flow_->message();
  EXPECT_EQ(flow_->message(),
            "利用申請の送信に失敗しました。時間をおいてもう一度お試しください。\n確認コード: "
            "RATE_LIMITED / HTTP 429\n問い合わせID: " +
                requestID);
  // apply() works only on the landing page, so the state has to be read again before another
  // attempt.
  flow_->refresh();
  ASSERT_TRUE(settlesOn(Page::landing)) << flow_->message();

  // Clearing here leaves just the traffic of the next apply: the profile GET at index 0 and the
  // application POST at index 1.
  double_.service().clearRequests();
  flow_->apply();
  ASSERT_TRUE(settlesOn(Page::pending)) << flow_->message();
  EXPECT_EQ(flow_->message(), "利用申請を受け付けました。承認までお待ちください。");
  EXPECT_EQ(access_->requestStateOf(kApplicant), "PENDING");
  const auto requests = double_.service().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, R"({"email":"taro@example.jp"})");
  // The flow sends an application without an idempotency key; only the acceptance of an invitation
  // is checked for one.
  EXPECT_FALSE(requests[1].header("Idempotency-Key"));

  // A suspension the service reports later blocks the flow.
  access_->setSuspended(kApplicant, true);
  // The flow does not poll. The suspension becomes visible when refresh() reads the status again,
  // which also turns code entry off.
  flow_->refresh();
  ASSERT_TRUE(settlesOn(Page::unavailable)) << flow_->message();
  EXPECT_EQ(flow_->message(),
            "このアカウントの利用は停止されています。運営にお問い合わせください。\n確認コード: "
            "PILOT_SUSPENDED");
  EXPECT_FALSE(flow_->canShowCodeEntry());
  // The account was never admitted, so the flow never asked for the workspace again.
  EXPECT_EQ(workspace_->resolvedWorkspace(), std::nullopt);
}

// Covers the whole path with two signed-in users: approval by the operator, link, e-mailed code,
// acceptance, and finally the workspace that the applicant's coordinator resolves.
TEST_F(AccountIntegration, AnApprovedInvitationActivatesTheAccountAndItsWorkspace) {
  accounts_->setProfile(kApplicant, "山田 太郎", "taro@example.jp");
  // The status reader checks the request date together with the request state, so a pending
  // request is seeded with a date.
  access_->setRequest(kApplicant, "PENDING", "2026-01-02T03:04:05Z");
  access_->setOperator(kOperator, true);
  // The code check's one reply without a body, which the client reads as {}.
  access_->respondEmptyWith204(true);
  APIClient& applicant = signIn(kApplicant);
  APIClient& administrator = signIn(kOperator);

  // The operator approves the application and receives the link.
  const auto page =
      PilotAccessRules::page(run(administrator.call("/v1/admin/pilot-access", "GET")));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1u);
  // The command is built from the row just listed, so it acts on the account as the operator saw
  // it.
  const json approved = run(administrator.call(
      "/v1/admin/pilot-access", "POST", PilotAccessRules::commandBody("APPROVE", page->at(0))));
  const std::string link = approved.at("invitation_url");

  resolve(applicant, kApplicant);
  // Approval alone does not admit the account: it still has no workspace until the invitation is
  // accepted.
  ASSERT_EQ(workspace_->outcome(), (PersonalWorkspaceResolution{Kind::admissionRequired, {}}));
  beginAccess(applicant, kApplicant);
  ASSERT_TRUE(settlesOn(Page::approved)) << flow_->message();

  flow_->showCodeEntry();
  ASSERT_TRUE(settlesOn(Page::invitation)) << flow_->message();
  // The white space imitates a careless paste. submit() passes the text on unchanged in the token
  // phase, so the invitation flow has to cope with it.
  flow_->submit("  " + link + "\n");
  ASSERT_TRUE(settlesOn(Page::code)) << flow_->message();
  EXPECT_EQ(flow_->message(),
            "有効な招待の場合、招待先メールに確認コードが届きます。有効期限は最大10分です。");
  const std::optional<std::string> challenge = access_->lastChallenge();
  ASSERT_TRUE(challenge);
  std::optional<InvitationResumeRecord> record = storedRecord(applicant, kApplicant);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->phase, InvitationResumeRecord::Phase::code);
  EXPECT_EQ(record->challenge, *challenge);
  // The stored token is the part of the link after "#token=", not the whole link.
  EXPECT_TRUE(link.ends_with("#token=" + record->token));

  // The trailing newline is removed by submit() itself, which trims in the code phase.
  flow_->submit(access_->codeFor(*challenge) + "\n");
  ASSERT_TRUE(settlesOn(Page::verified)) << flow_->message();
  // Read again because the record changes with each phase. This copy also supplies the accept key
  // compared at the end, when the store is already empty.
  record = storedRecord(applicant, kApplicant);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->phase, InvitationResumeRecord::Phase::verified);

  // In the verified phase the text is ignored and submit() simply accepts the invitation.
  flow_->submit("");
  // settlesOn would time out here: after acceptance the flow stays busy on the checking page while
  // the workspace is resolved, so the test waits for the resolved id instead.
  ASSERT_TRUE(waitFor([this] { return !resolved_.empty(); })) << flow_->message();
  const std::vector<std::string> workspaces = access_->workspacesOf(kApplicant);
  ASSERT_EQ(workspaces.size(), 1u);
  EXPECT_EQ(resolved_, workspaces);
  EXPECT_EQ(access_->pilotOf(kApplicant), "ACTIVE");
  EXPECT_EQ(storedRecord(applicant, kApplicant), std::nullopt);
  // The acceptance carried the key made when the e-mail was requested.
  const auto requests = double_.service().requests();
  const auto accept = std::find_if(requests.begin(), requests.end(), [](const auto& request) {
    return request.path == "/v1/pilot-access/commands";
  });
  // Guards the dereference below in case no acceptance was sent.
  ASSERT_NE(accept, requests.end());
  EXPECT_EQ(accept->header("Idempotency-Key"), record->acceptKey);
}

// Checks paging around the limit of 100 rows: 99 users fit on one page with no next, while 101
// users give a full page of 100 and then a page of one.
TEST_F(PilotIntegration, PagesOf99And100And101Users) {
  access_->setOperator(kOperator, true);
  APIClient& administrator = signIn(kOperator);
  // Without `after` the query stays empty and the list starts at the beginning; otherwise it
  // continues behind that user id.
  const auto list = [&](std::optional<std::string> after) {
    NativeSessionClient::Query query;
    if (after) query.push_back({"after_id", *after});
    return run(administrator.call("/v1/admin/pilot-access", "GET", std::nullopt, std::nullopt,
                                  std::move(query)));
  };
  const auto next = [](const std::vector<PilotAccount>& rows) {
    return PilotAccessRules::render(false, rows, 0, "").next;
  };

  std::vector<std::string> ids = access_->addPilotUsers(99);
  std::optional<std::vector<PilotAccount>> rows = PilotAccessRules::page(list(std::nullopt));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 99u);
  EXPECT_FALSE(next(*rows));

  // Two more users make 101. ids keeps creation order, so ids[99] is the last row of the first
  // page and ids[100] the only row of the second.
  for (const std::string& id : access_->addPilotUsers(2)) ids.push_back(id);
  rows = PilotAccessRules::page(list(std::nullopt));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 100u);
  EXPECT_TRUE(next(*rows));
  EXPECT_EQ(rows->back().id, ids[99]);

  // After this, the request at index 0 is the one for the second page.
  double_.service().clearRequests();
  rows = PilotAccessRules::page(list(rows->back().id));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().id, ids[100]);
  EXPECT_EQ(double_.service().requests().at(0).rawQuery, "after_id=" + ids[99]);

  // A service that sends all 101 at once has sent an invalid page.
  access_->setPageSize(101);
  EXPECT_EQ(PilotAccessRules::page(list(std::nullopt)), std::nullopt);
  // A failure that is not an HTTP reply has no code or request id to show, so the text is just the
  // stage name and general advice.
  EXPECT_EQ(PilotAccessRules::pilotFailure(
                std::make_exception_ptr(SessionFailure(SessionFailure::Kind::invalidConfiguration)),
                "一覧を取得"),
            "一覧を取得できませんでした。接続を確認してから再度お試しください。");
}

// Both reading the list and sending a command must be refused for an ordinary account, and the
// refusal must leave its session usable.
TEST_F(PilotIntegration, SomeoneWhoIsNoOperatorIsRefused) {
  access_->addPilotUsers(3);
  APIClient& applicant = signIn(kApplicant);
  for (const std::string method : {"GET", "POST"}) {
    std::optional<json> body;
    if (method == "POST") body = json{{"action", "SUSPEND"}, {"user_id", kOperator}};
    try {
      run(applicant.call("/v1/admin/pilot-access", method, body));
      // Reached only when the call returns normally, so a missing refusal fails the test instead
      // of passing unnoticed.
      ADD_FAILURE() << method << " was answered";
    } catch (const HTTPFailure& failure) {
      EXPECT_EQ(failure.status(), 403);
      // Stops the test before the id is dereferenced when the reply carried none.
      ASSERT_TRUE(failure.requestID());
      EXPECT_TRUE(crypto::UUID::isCanonical(*failure.requestID()));
      EXPECT_EQ(PilotAccessRules::pilotFailure(std::current_exception(), "一覧を取得"),
                "一覧を取得できませんでした。運営権限のあるアカウントでログインしてください。 "
                "(OPERATOR_REQUIRED)\n問い合わせID " +
                    *failure.requestID());
    }
  }
  // A 403 concerns the role, not the login, so the client must not have ended the session.
  EXPECT_EQ(applicant.state(), SessionState::active);
}

}  // namespace
}  // namespace norvale
