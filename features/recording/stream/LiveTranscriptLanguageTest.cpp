/*
 * Drives the language state machine through its public methods, with small JSON payloads standing
 * for the service's reports. Most tests start from a connection that has confirmed "ja", then
 * select, send and answer a change in different orders. Alongside the results they check the
 * version and the pending change, which show whether a call altered the state.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "features/recording/stream/LiveTranscriptLanguage.h"
#include "features/recording/stream/StreamTesting.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Language = LiveTranscriptLanguage::Language;
using Ack = LiveTranscriptLanguage::Acknowledgement;
using testing::outcome;

// Leaving out the request gives a JSON null id, which makes the payload a connection report
// instead of an answer.
json report(const std::string& language, json request = nullptr) {
  return {{"language", language}, {"request_id", request}};
}

// Connected with "ja" confirmed.
LiveTranscriptLanguage connectedJapanese() {
  LiveTranscriptLanguage language;
  language.acknowledge(report("ja"));
  return language;
}

TEST(LiveTranscriptLanguage, SelectNeedsAConfirmedOtherLanguageAndTheCurrentVersion) {
  LiveTranscriptLanguage fresh;
  // Version 0 is current for a fresh object, so the missing confirmed language is what refuses
  // this.
  EXPECT_FALSE(fresh.select(Language::en, 0));
  LiveTranscriptLanguage language = connectedJapanese();
  // The connection report has already moved the version from 0 to 1, so version - 1 below is a
  // real earlier value.
  const std::int64_t version = language.version();
  EXPECT_FALSE(language.select(Language::ja, version));
  EXPECT_FALSE(language.select(Language::en, version - 1));
  EXPECT_EQ(language.version(), version);
  EXPECT_TRUE(language.select(Language::en, version));
  EXPECT_EQ(language.version(), version + 1);
  ASSERT_TRUE(language.pending());
  EXPECT_TRUE(language.pending()->id.size() == 36);
  EXPECT_FALSE(language.select(Language::multi, version + 1));  // one pending at a time
}

TEST(LiveTranscriptLanguage, AcknowledgementsAreRefusedWithoutChange) {
  struct Case {
    const char* name;
    json payload;
    bool sent;
  };
  // "ID" is a placeholder for the request id, which is random and known only after select. Rows
  // that use it carry the correct id, so the refusal must come from the row's other defect.
  const std::vector<Case> cases = {
      {"second null report", report("ja"), true},
      {"answer before the change went out", report("en", "ID"), false},
      {"other request id", report("en", "00000000-0000-4000-8000-000000000000"), true},
      {"unknown language", report("fr", "ID"), true},
      {"extra key", json{{"language", "en"}, {"request_id", "ID"}, {"x", 1}}, true},
      {"missing request id", json{{"language", "en"}}, true},
      {"numeric request id", report("en", 5), true},
  };
  for (const Case& c : cases) {
    LiveTranscriptLanguage language = connectedJapanese();
    ASSERT_TRUE(language.select(Language::en, language.version()));
    // The unsent row has the right id and language, leaving the missing send as the only reason to
    // refuse it.
    if (c.sent) language.markSent(10);
    json payload = c.payload;
    if (payload.contains("request_id") && payload["request_id"] == "ID") {
      payload["request_id"] = language.pending()->id;
    }
    // The class is a plain value, so a copy serves as a snapshot to compare with after the
    // refusal.
    const LiveTranscriptLanguage before = language;
    EXPECT_EQ(outcome([&] { language.acknowledge(payload); }), "invalidReceipt") << c.name;
    EXPECT_EQ(language.version(), before.version()) << c.name;
    EXPECT_EQ(language.pending().has_value(), before.pending().has_value()) << c.name;
  }
}

TEST(LiveTranscriptLanguage, AnswersSettleOrApply) {
  LiveTranscriptLanguage applied = connectedJapanese();
  applied.select(Language::en, applied.version());
  EXPECT_FALSE(applied.markSent(5) == std::nullopt);
  EXPECT_EQ(applied.acknowledge(report("en", applied.pending()->id)), Ack::applied);
  EXPECT_EQ(applied.confirmed(), Language::en);
  EXPECT_FALSE(applied.pending());

  LiveTranscriptLanguage other = connectedJapanese();
  other.select(Language::en, other.version());
  other.markSent(5);
  // The answer matches the request by id but names a third language: it closes the request and
  // becomes the confirmed language, without counting as applied.
  EXPECT_EQ(other.acknowledge(report("multi", other.pending()->id)), Ack::settled);
  EXPECT_EQ(other.confirmed(), Language::multi);
  EXPECT_TRUE(other.superseded());
  EXPECT_EQ(other.projection(false)["message"],
            "言語の切り替えは別の変更で更新されました。現在の言語を表示しています。");
  // "ja" can be selected again because "multi" is now confirmed. The new selection also clears the
  // superseded notice.
  EXPECT_TRUE(other.select(Language::ja, other.version()));
  EXPECT_FALSE(other.superseded());
}

TEST(LiveTranscriptLanguage, APendingChangeSurvivesAReconnectWithItsId) {
  LiveTranscriptLanguage language = connectedJapanese();
  language.select(Language::en, language.version());
  const std::string id = language.markSent(100)->id;
  language.markDisconnected();
  EXPECT_FALSE(language.connected());
  // Only the sent mark is lost with the connection; the change stays pending.
  EXPECT_FALSE(language.pending()->sentAt);
  EXPECT_FALSE(language.markSent(200));  // not before the new connection reports
  EXPECT_EQ(language.acknowledge(report("ja")), Ack::connection);
  const auto again = language.markSent(300);
  ASSERT_TRUE(again);
  // Keeping the id across the resend means the service sees the same request again, not a second
  // one.
  EXPECT_EQ(again->id, id);
  EXPECT_EQ(again->sentAt, 300u);
  EXPECT_EQ(again->wire(),
            (json{{"type", "SET_ASR_LANGUAGE"}, {"request_id", id}, {"language", "en"}}));
  // A new connection that already reports the requested language drops it.
  language.markDisconnected();
  // The requested "en" is already in effect, so the report itself settles the change and no answer
  // to it is needed.
  language.acknowledge(report("en"));
  EXPECT_FALSE(language.pending());
}

TEST(LiveTranscriptLanguage, WithdrawDropsOnlyAnUnsentChange) {
  LiveTranscriptLanguage language = connectedJapanese();
  language.select(Language::en, language.version());
  language.markSent(1);
  const std::int64_t version = language.version();
  // The change has gone out and an answer may follow, so withdrawing leaves both it and the
  // version alone.
  language.withdrawUnsent();
  EXPECT_TRUE(language.pending());
  EXPECT_EQ(language.version(), version);
  // Losing the connection makes the change unsent again, and the same call now removes it and
  // raises the version by one.
  language.markDisconnected();
  language.withdrawUnsent();
  EXPECT_FALSE(language.pending());
  EXPECT_EQ(language.version(), version + 1);
}

TEST(LiveTranscriptLanguage, Projection) {
  LiveTranscriptLanguage fresh;
  // Before any report, language is null and loading is true, while saving stays false because no
  // change is pending.
  EXPECT_EQ(fresh.projection(false), (json{{"language", nullptr},
                                           {"version", 0},
                                           {"loading", true},
                                           {"saving", false},
                                           {"message", ""}}));
  LiveTranscriptLanguage language = connectedJapanese();
  language.select(Language::multi, language.version());
  EXPECT_EQ(language.projection(true)["message"], "再開時に文字起こしの言語を切り替えます。");
  EXPECT_EQ(language.projection(false)["message"],
            "録音を続けながら、文字起こしの言語を切り替えています。");
  EXPECT_EQ(language.projection(false)["saving"], true);
  // The projection keeps showing the confirmed "ja" while "multi" is pending; it switches only
  // when the service confirms.
  EXPECT_EQ(language.projection(false)["language"], "ja");
}

}  // namespace
}  // namespace norvale
