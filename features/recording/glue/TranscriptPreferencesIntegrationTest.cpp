#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/crypto/UUID.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorTestFixture.h"
#include "features/recording/panel/settings/SettingsPreferencesCoordinator.h"
#include "service-double/PreferenceRoutes.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"

namespace norvale {
namespace transcript_preferences_integration_test {

using nlohmann::json;
using std::chrono_literals::operator""s;

// The transcript-language control's requests through the real session
// client and libsoup, as the service double receives and answers them.
class TranscriptPreferencesAgainstTheDouble : public coordinator_test_fixture::CoordinatorFixture {
 protected:
  TranscriptPreferencesAgainstTheDouble() {
    store_ = servicedouble::installPreferenceRoutes(double_.service(), accounts_);
  }

  std::unique_ptr<SettingsPreferencesCoordinator> make() {
    return std::make_unique<SettingsPreferencesCoordinator>(
        executor_, *crypto::UUID::parse(account_.workspace),
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, SettingsPreferencesCoordinator::Query query) {
          NativeSessionClient::Query items;
          for (auto& [name, value] : query) items.push_back({name, value});
          return client_->call(std::move(path), std::move(method), std::move(body), std::move(key),
                               std::move(items));
        },
        [] { return true; });
  }
  bool settled(SettingsPreferencesCoordinator& c) {
    return loop_.iterateUntil([&c] { return c.snapshot()["loading"] == false; }, 10s);
  }
  std::vector<servicedouble::RecordedRequest> patches() {
    std::vector<servicedouble::RecordedRequest> found;
    for (const auto& request : double_.service().requests())
      if (request.method == "PATCH" && request.path == "/v1/users/me/ai-preferences")
        found.push_back(request);
    return found;
  }

  std::shared_ptr<servicedouble::AIPreferenceStore> store_;
};

TEST_F(TranscriptPreferencesAgainstTheDouble, ALanguageIsSavedOverItsVersionAndAConflictIsShown) {
  auto panel = make();
  panel->load(true);
  ASSERT_TRUE(settled(*panel));
  ASSERT_EQ(panel->snapshot()["loaded"], true) << panel->snapshot().dump();
  EXPECT_EQ(panel->transcriptLanguageProjection()["language"], "ja");
  EXPECT_EQ(panel->transcriptLanguageProjection()["version"], 0);

  panel->saveTranscriptLanguage("en", 0);
  ASSERT_TRUE(settled(*panel));
  EXPECT_EQ(panel->snapshot()["message"], "保存しました。次の録音・新しい要約から適用します。");
  EXPECT_EQ(store_->asrLanguageOf(account_.user, account_.workspace), "en");
  EXPECT_EQ(store_->versionOf(account_.user, account_.workspace), 1);
  // What went over the wire: the four keys, the workspace as the only query
  // item, and a fresh lower-case key.
  const auto sent = patches();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body), (json{{"expected_version", 0},
                                             {"asr_language", "en"},
                                             {"summary_language", "ja"},
                                             {"personal_glossary", json::array()}}));
  EXPECT_EQ(sent[0].rawQuery, std::optional<std::string>("workspace_id=" + account_.workspace));
  std::optional<std::string> key;
  for (const auto& [name, value] : sent[0].headers)
    if (name == "Idempotency-Key") key = value;
  ASSERT_TRUE(key);
  EXPECT_TRUE(crypto::UUID::isCanonical(*key));

  // The settings screen saves meanwhile: the panel's save over the version
  // it showed is refused, and says so with the service's code.
  auto screen = make();
  screen->load(false);
  ASSERT_TRUE(settled(*screen));
  screen->saveTranscriptLanguage("multi", 1);
  ASSERT_TRUE(settled(*screen));
  ASSERT_EQ(store_->versionOf(account_.user, account_.workspace), 2);
  panel->saveTranscriptLanguage("ja", 1);
  ASSERT_TRUE(settled(*panel));
  const std::string message = panel->snapshot()["message"];
  EXPECT_EQ(
      message.rfind("文字起こしの言語設定が更新されました。再読み込みして選び直してください。", 0),
      0u)
      << message;
  EXPECT_NE(message.find("VERSION_CONFLICT"), std::string::npos) << message;
  EXPECT_EQ(panel->transcriptLanguageProjection()["language"], nullptr);
  EXPECT_EQ(store_->asrLanguageOf(account_.user, account_.workspace), "multi");
}

}  // namespace transcript_preferences_integration_test
}  // namespace norvale
