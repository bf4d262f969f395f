/*
 * Takes the profile, summary and preferences coordinators through real HTTP requests and compares
 * what they show with what the service double recorded and stored. A request passes from a
 * coordinator through `call` into the client and on to the double; the answer comes back while the
 * test iterates its loop, usually in `settled`. The coordinators are locals of their tests, so
 * they are gone before the fixture closes the client.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "base/crypto/UUID.h"
#include "features/recording/panel/settings/SettingsPreferencesCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/settings/rules/SettingsProfileCoordinator.h"
#include "features/settings/rules/SettingsProfileFields.h"
#include "features/settings/rules/SettingsSummaryCoordinator.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/PreferenceRoutes.h"
#include "service-double/ProfileRoutes.h"
#include "service-double/Request.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SummaryRoutes.h"

namespace norvale {
namespace settings_sections_integration_test {

using nlohmann::json;
using namespace std::chrono_literals;

// The double's account and the coordinator's actor both use this id, and they must agree for a
// profile reply to be accepted.
constexpr char kUser[] = "5b0e7c1a-2d3f-4a5b-8c6d-7e8f9a0b1c2d";
constexpr char kWorkspace[] = "c0ffee00-1234-4abc-9def-0123456789ab";

// The settings sections as the application drives them: the real session
// client over libsoup on a private main context iterated by the test,
// against the service double on its own thread.
class SettingsAgainstTheDouble : public ::testing::Test {
 protected:
  // The accounts come first because the other routes are installed over them, and the summary
  // routes need the meetings as well. The token "access" is registered for `kUser` and given to
  // the client, which ties its requests to that user.
  SettingsAgainstTheDouble() {
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    accounts_->addAccessToken("access", kUser);
    accounts_->setProfile(kUser, "山田 花子", "hanako@example.jp");
    preferences_ = servicedouble::installPreferenceRoutes(double_.service(), accounts_);
    profiles_ = servicedouble::installProfileRoutes(double_.service(), accounts_);
    auto meetings = servicedouble::installMeetingRoutes(double_.service(), accounts_);
    summaries_ = servicedouble::installSummaryRoutes(double_.service(), accounts_, meetings);
    client_ = std::make_shared<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kUser,
                              .access = "access",
                              .refresh = "refresh",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_), nullptr, nullptr},
        executor_);
  }
  // The client goes first, and the loop is then drained so that work left on its context can run
  // while the executor and the loop still exist.
  ~SettingsAgainstTheDouble() override {
    client_->close();
    client_.reset();
    loop_.drain(100);
  }

  // Fits the client to the function type the coordinators take; apart from the query, copied pair
  // by pair into the client's own type, the arguments are passed straight on. The lambda captures
  // the fixture and must not outlive it.
  SettingsServiceCall call() {
    return [this](std::string path, std::string method, std::optional<json> body,
                  std::optional<std::string> key, SettingsQuery query) {
      NativeSessionClient::Query items;
      for (auto& [name, value] : query) items.push_back({name, value});
      return client_->call(std::move(path), std::move(method), std::move(body), std::move(key),
                           std::move(items));
    };
  }
  // Takes a function so that each turn of the loop asks for the current snapshot. It gives up
  // after 10 seconds, and true means only that loading has ended, not that it succeeded, so the
  // tests check `loaded` or `message` afterwards.
  bool settled(const std::function<const json&()>& snapshot) {
    return loop_.iterateUntil([&] { return snapshot()["loading"] == false; }, 10s);
  }
  // Matches the path without its query, which is recorded separately in `rawQuery`.
  std::vector<servicedouble::RecordedRequest> sent(const std::string& method,
                                                   const std::string& path) {
    std::vector<servicedouble::RecordedRequest> found;
    for (const auto& request : double_.service().requests())
      if (request.method == method && request.path == path) found.push_back(request);
    return found;
  }
  // The `key` argument of `call` reaches the service in this header.
  static std::optional<std::string> keyOf(const servicedouble::RecordedRequest& request) {
    return request.header("Idempotency-Key");
  }

  // Must stay ahead of `executor_`, whose initializer reads the loop's context; destruction then
  // runs the other way and the loop outlasts the executor.
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::AIPreferenceStore> preferences_;
  std::shared_ptr<servicedouble::ProfileStore> profiles_;
  std::shared_ptr<servicedouble::SummaryStore> summaries_;
  std::shared_ptr<APIClient> client_;
};

// Only the job title varies, so it tells the saves in a test apart. It must satisfy the field
// rules, because the result is dereferenced directly.
SettingsProfileFields fields(const std::string& jobTitle) {
  return *SettingsProfileFields::make({{"displayName", "山田 花子"},
                                       {"jobTitle", jobTitle},
                                       {"companyName", ""},
                                       {"linkedinUsername", "hanako-y"},
                                       {"companyDescription", ""}},
                                      SettingsProfileFields::EmptyName::refused);
}

// Two coordinators share one account. The first save expects version 0 and makes it 1; the other
// coordinator loads that and saves over it, so the first one's next save still expects 1 and is
// refused.
TEST_F(SettingsAgainstTheDouble, TheProfileLoadsSavesAndShowsAConflict) {
  SettingsProfileCoordinator profile(executor_, *crypto::UUID::parse(kUser), call(),
                                     [] { return true; });
  auto snapshot = [&]() -> const json& { return profile.snapshot(); };
  profile.start();
  ASSERT_TRUE(settled(snapshot));
  ASSERT_EQ(profile.snapshot()["loaded"], true) << profile.snapshot().dump();
  EXPECT_EQ(profile.snapshot()["email"], "hanako@example.jp");

  profile.save(fields("部長"));
  ASSERT_TRUE(settled(snapshot));
  EXPECT_EQ(profile.snapshot()["message"], "保存しました。");
  EXPECT_EQ(profiles_->versionOf(kUser), 1);
  const auto patches = sent("PATCH", "/v1/users/me/profile-details");
  ASSERT_EQ(patches.size(), 1u);
  // Compared as text. The keys stand in alphabetical order because the library's default object
  // type sorts them, and the empty company name and description appear as null.
  EXPECT_EQ(patches[0].body,
            R"({"company_description":null,"company_name":null,"display_name":"山田 花子",)"
            R"("expected_version":0,"job_title":"部長","linkedin_username":"hanako-y"})");
  EXPECT_EQ(patches[0].rawQuery, std::nullopt);
  ASSERT_TRUE(keyOf(patches[0]));
  EXPECT_TRUE(crypto::UUID::isCanonical(*keyOf(patches[0])));

  // Someone else saved meanwhile: the version shown is stale.
  SettingsProfileCoordinator other(executor_, *crypto::UUID::parse(kUser), call(),
                                   [] { return true; });
  // Loads first so that it holds the current version and its save is accepted, while `profile`
  // learns nothing of it.
  other.load();
  ASSERT_TRUE(settled([&]() -> const json& { return other.snapshot(); }));
  other.save(fields("課長"));
  ASSERT_TRUE(settled([&]() -> const json& { return other.snapshot(); }));
  profile.save(fields("社長"));
  ASSERT_TRUE(settled(snapshot));
  const std::string message = profile.snapshot()["message"];
  // Searching backwards from position 0 tests for a beginning; the check code follows the
  // sentence, so the whole text would not match.
  EXPECT_EQ(
      message.rfind("プロフィールが変更されました。原稿を確認し、再読み込みしてください。", 0), 0u)
      << message;
  EXPECT_NE(message.find("VERSION_CONFLICT"), std::string::npos) << "with its check code";
  EXPECT_EQ(profile.snapshot()["loaded"], false);
}

// The save is stored but its answer is lost, so the double stands at version 1 while the page can
// only say that the result is unconfirmed. Loading again settles it by showing the new title and
// version.
TEST_F(SettingsAgainstTheDouble, ALostReplyLeavesTheAppliedSaveForTheReload) {
  SettingsProfileCoordinator profile(executor_, *crypto::UUID::parse(kUser), call(),
                                     [] { return true; });
  auto snapshot = [&]() -> const json& { return profile.snapshot(); };
  profile.load();
  ASSERT_TRUE(settled(snapshot));
  // The route's handler still runs before the connection is dropped, which sets this apart from a
  // request that never arrived.
  double_.service().script("PATCH", "/v1/users/me/profile-details",
                           servicedouble::ScriptedReply::dropAfterHandling());
  profile.save(fields("部長"));
  ASSERT_TRUE(settled(snapshot));
  EXPECT_EQ(profile.snapshot()["message"],
            "保存結果を確認できませんでした。プロフィールを再読み込みしてください。");
  EXPECT_EQ(profiles_->versionOf(kUser), 1) << "the double applied it";
  profile.load();
  ASSERT_TRUE(settled(snapshot));
  EXPECT_EQ(profile.snapshot()["jobTitle"], "部長");
  EXPECT_EQ(profile.snapshot()["version"], 1);
}

TEST_F(SettingsAgainstTheDouble, TheSummaryDefaultLoadsAndSaves) {
  summaries_->setPreferredModel("norvale-standard");
  SettingsSummaryCoordinator summary(executor_, kWorkspace, call(), [] { return true; });
  auto snapshot = [&]() -> const json& { return summary.snapshot(); };
  summary.load();
  ASSERT_TRUE(settled(snapshot));
  ASSERT_EQ(summary.snapshot()["loaded"], true) << summary.snapshot().dump();
  EXPECT_EQ(summary.snapshot()["models"].size(), 3u);
  EXPECT_EQ(sent("GET", "/v1/ai/summary-models").at(0).rawQuery,
            std::optional<std::string>(std::string("workspace_id=") + kWorkspace));
  // The model is listed but unavailable, so the coordinator refuses it by itself: the message is
  // there without a turn of the loop, and no PATCH is recorded.
  summary.set("norvale-detailed");
  EXPECT_EQ(summary.snapshot()["message"], "利用できるモデルを選んでください。");
  EXPECT_TRUE(sent("PATCH", "/v1/users/me/summary-preferences").empty());

  // Meets the first PATCH only; the later save of the same model goes through to the route.
  double_.service().script(
      "PATCH", "/v1/users/me/summary-preferences",
      servicedouble::ScriptedReply::respond(servicedouble::Reply::error(500, "INTERNAL")));
  summaries_->setPreferredModel("norvale-detailed");  // listed, unavailable
  summary.load();
  ASSERT_TRUE(settled(snapshot));
  EXPECT_EQ(summary.snapshot()["message"], "選択中のモデルは現在利用できません。");
  // This choice is available, so it is sent and runs into the scripted 500.
  summary.set("norvale-standard");
  ASSERT_TRUE(settled(snapshot));
  const auto patches = sent("PATCH", "/v1/users/me/summary-preferences");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].body, R"({"expected_version":1,"model_id":"norvale-standard"})");
  EXPECT_EQ(summary.snapshot()["loaded"], false);
  EXPECT_EQ(std::string(summary.snapshot()["message"])
                .rfind("要約モデルの設定を取得・保存できませんでした。設定を更新してください。", 0),
            0u);

  // The failed save cleared `loaded`, so the section is loaded again before the second try.
  summary.load();
  ASSERT_TRUE(settled(snapshot));
  summary.set("norvale-standard");
  ASSERT_TRUE(settled(snapshot));
  EXPECT_EQ(summary.snapshot()["modelId"], "norvale-standard");
  EXPECT_EQ(summary.snapshot()["message"], "");
  // The refused save had expected version 1, so 2 means that exactly one save was applied and the
  // 500 left nothing behind.
  EXPECT_EQ(summaries_->preferences()["version"], 2);
}

TEST_F(SettingsAgainstTheDouble, TheWorkspaceGlossaryRefusalsShowTheirSentences) {
  SettingsPreferencesCoordinator preferences(executor_, *crypto::UUID::parse(kWorkspace), call(),
                                             [] { return true; });
  auto snapshot = [&]() -> const json& { return preferences.snapshot(); };
  // The last argument is the right to edit, which the load reports as `canEditWorkspaceGlossary`.
  preferences_->setWorkspaceGlossary(kWorkspace, {"共有語"}, true);
  preferences.start();
  ASSERT_TRUE(settled(snapshot));
  ASSERT_EQ(preferences.snapshot()["canEditWorkspaceGlossary"], true);

  preferences.saveWorkspace(json::array({"議事録", "共有語"}));
  ASSERT_TRUE(settled(snapshot));
  EXPECT_EQ(preferences.snapshot()["message"],
            "保存しました。次の録音・新しい要約から適用します。");
  const auto patches =
      sent("PATCH", "/v1/workspaces/" + std::string(kWorkspace) + "/ai-dictionary");
  ASSERT_EQ(patches.size(), 1u);
  // The entries keep the order in which they were given; only the object's keys are sorted.
  EXPECT_EQ(patches[0].body, R"({"entries":["議事録","共有語"],"expected_version":1})");
  EXPECT_EQ(patches[0].rawQuery, std::nullopt);
  ASSERT_TRUE(keyOf(patches[0]));

  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* message;
  };
  // `arrange` changes the store between the load and the save. The first case takes the right
  // away; the second keeps it but replaces the entries, so the version loaded before is out of
  // date.
  const std::vector<Case> cases{
      {"no right", [&] { preferences_->setWorkspaceGlossary(kWorkspace, {"共有語"}, false); },
       "ワークスペースの辞書を変更する権限がありません。再読み込みしてください。"},
      {"a stale version",
       [&] { preferences_->setWorkspaceGlossary(kWorkspace, {"他の人の語"}, true); },
       "設定が変更されました。原稿を確認し、保存済みの内容を再読み込みしてください。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the right and loads again, since a refusal leaves `loaded` false and the next save
    // would not be sent.
    preferences_->setWorkspaceGlossary(kWorkspace, {"共有語"}, true);
    preferences.load(false);
    ASSERT_TRUE(settled(snapshot));
    c.arrange();
    preferences.saveWorkspace(json::array({"新語"}));
    ASSERT_TRUE(settled(snapshot));
    EXPECT_EQ(preferences.snapshot()["message"], c.message);
    EXPECT_EQ(preferences.snapshot()["loaded"], false);
  }
}

TEST_F(SettingsAgainstTheDouble, CloseWhileARequestIsInFlightDropsItsReply) {
  // The delay leaves time to close the coordinator after the request has arrived and before its
  // answer.
  double_.service().script("GET", "/v1/users/me/profile-details",
                           servicedouble::ScriptedReply::delayHandler(300ms));
  SettingsProfileCoordinator profile(executor_, *crypto::UUID::parse(kUser), call(),
                                     [] { return true; });
  int changes = 0;
  profile.onChange = [&] { changes += 1; };
  profile.load();
  // Closing any earlier could stop the request before it was sent, and there would be no reply to
  // drop.
  ASSERT_TRUE(loop_.iterateUntil(
      [&] { return !sent("GET", "/v1/users/me/profile-details").empty(); }, 10s));
  profile.close();
  // Taken after `close`, which itself notifies once, so that a later notice would show.
  const int afterClose = changes;
  // The condition is never true, so the loop runs for the full 600 ms, twice the handler's delay,
  // and a late reply has time to come in.
  loop_.iterateUntil([] { return false; }, 600ms);
  EXPECT_EQ(profile.snapshot(), SettingsProfileCoordinator::empty());
  EXPECT_EQ(changes, afterClose);
}

}  // namespace settings_sections_integration_test
}  // namespace norvale
