/*
 * Drives the coordinator against a fake service on an executor that advances only when told to.
 * Each service call is parked in `sent` with its completion until `answer` or `refuse` settles it
 * and drains the executor, so a test can act at any point between request and reply. `reply`
 * builds a valid reply with chosen changes, and `loaded` brings a coordinator to the state in
 * which saves are allowed. The checks look at the requests sent, the snapshot, and the number of
 * `onChange` calls counted in `changes`.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "features/recording/panel/settings/SettingsPreferencesCoordinator.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace preferences_coordinator_test {

using nlohmann::json;
using Coordinator = SettingsPreferencesCoordinator;

// Written in lowercase because the coordinator sends and compares that spelling. It contains
// letters, so its upper-case form is a different string for the test that needs one.
constexpr char kWorkspace[] = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
// The sentences are spelled out again because the originals sit in an unnamed namespace of the
// implementation. A change of wording has to be made in both places.
constexpr char kUnconfirmed[] =
    "設定の読み込み・保存結果を確認できませんでした。原稿を保持しています。再読み込みしてください"
    "。";
constexpr char kChanged[] =
    "設定が変更されました。原稿を確認し、保存済みの内容を再読み込みしてください。";
constexpr char kSaved[] = "保存しました。次の録音・新しい要約から適用します。";

// One request the coordinator sent, answered by the test.
struct Sent {
  std::string path;
  std::string method;
  std::optional<json> body;
  std::optional<std::string> key;
  Coordinator::Query query;
  // Copies settle the same request, so a test can take one out and resolve it after the
  // coordinator has closed or gone.
  Completion<json> completion;
};

// Stands in for the service. The awaiter's callback records the request and returns at once,
// leaving the coroutine suspended until a test settles the completion. `sent` is held by pointer
// and must outlive the coroutine.
Task<json> answerLater(std::vector<Sent>* sent, std::string path, std::string method,
                       std::optional<json> body, std::optional<std::string> key,
                       Coordinator::Query query) {
  co_return co_await CompletionAwaiter<json>(
      [=](Completion<json> completion, const TaskContext&) -> std::function<void()> {
        sent->push_back({path, method, body, key, query, completion});
        // This is the cancel action: it rejects the wait with `CancellationError`, so a cancelled
        // request ends without an answer from the test.
        return [completion] { completion.reject(std::make_exception_ptr(CancellationError())); };
      });
}

// Returns the standard valid reply with `changes` laid over it. A null value removes its key, so
// `{{"workspace_version", nullptr}}` tests a missing key. For "workspace_id" the null is stored
// instead, which tests a key that is present with the wrong type.
json reply(json changes = json::object()) {
  json base = {{"workspace_id", kWorkspace},
               {"version", 3},
               {"asr_language", "ja"},
               {"summary_language", "auto"},
               {"personal_glossary", json::array({"議事録", "Norvale"})},
               {"workspace_version", 5},
               {"workspace_glossary", json::array({"共有語"})},
               {"can_edit_workspace_glossary", true}};
  for (auto& [key, value] : changes.items()) {
    if (value.is_null() && key != "workspace_id")
      base.erase(key);
    else
      base[key] = value;
  }
  return base;
}

class PreferencesCoordinator : public ::testing::Test {
 protected:
  PreferencesCoordinator() { coordinator = make(); }

  // `canAct` is read through the fixture on each call, so flipping it also affects coordinators
  // made earlier. `changes` is shared too and is not reset here.
  std::unique_ptr<Coordinator> make() {
    auto made = std::make_unique<Coordinator>(
        executor, *crypto::UUID::parse(kWorkspace),
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, Coordinator::Query query) {
          return answerLater(&sent, std::move(path), std::move(method), std::move(body),
                             std::move(key), std::move(query));
        },
        [this] { return canAct; });
    made->onChange = [this] { changes += 1; };
    return made;
  }
  // Settles the latest request and drains the executor, so the coordinator has finished with the
  // reply when this returns. A failed ASSERT leaves just this helper, not the test that called it.
  void answer(json value) {
    ASSERT_FALSE(sent.empty());
    sent.back().completion.resolve(std::move(value));
    executor.runUntilIdle();
  }
  void refuse(std::exception_ptr error) {
    ASSERT_FALSE(sent.empty());
    sent.back().completion.reject(std::move(error));
    executor.runUntilIdle();
  }
  // A coordinator that has accepted `loaded`.
  void loaded(json value = reply()) {
    // The executor has to run before `answer`, because the service call is made inside the spawned
    // task and `sent` is still empty when `load` returns.
    coordinator->load(false);
    executor.runUntilIdle();
    answer(std::move(value));
    ASSERT_EQ(coordinator->snapshot()["loaded"], true);
  }

  // The executor and `sent` are declared before `coordinator` and so destroyed after it. The
  // coordinator's task can still use both while it is being cancelled.
  ManualExecutor executor;
  std::vector<Sent> sent;
  bool canAct = true;
  int changes = 0;
  std::unique_ptr<Coordinator> coordinator;
};

TEST_F(PreferencesCoordinator, ALoadAsksForTheWorkspaceAndShowsAnExactReply) {
  coordinator->load(false);
  // Checked before the executor runs: `load` marks the snapshot and notifies synchronously, ahead
  // of any request.
  EXPECT_EQ(coordinator->snapshot()["loading"], true);
  executor.runUntilIdle();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/v1/users/me/ai-preferences");
  EXPECT_EQ(sent[0].body, std::nullopt);
  EXPECT_EQ(sent[0].key, std::nullopt);
  EXPECT_EQ(sent[0].query, (Coordinator::Query{{"workspace_id", kWorkspace}}));
  answer(reply());
  const json expected = {{"loaded", true},
                         {"loading", false},
                         {"version", 3},
                         {"workspaceVersion", 5},
                         {"asrLanguage", "ja"},
                         {"summaryLanguage", "auto"},
                         {"personalGlossary", json::array({"議事録", "Norvale"})},
                         {"workspaceGlossary", json::array({"共有語"})},
                         {"canEditWorkspaceGlossary", true},
                         {"message", ""}};
  EXPECT_EQ(coordinator->snapshot(), expected);
  EXPECT_EQ(changes, 2) << "loading, then loaded";
}

// Each case departs from the valid reply in one field, so a failure can be traced to a single
// rule. All of them must end in the general sentence, with loading cleared.
TEST_F(PreferencesCoordinator, AReplyBreakingAnyRuleFailsTheLoad) {
  std::string upper = kWorkspace;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<json> manyEntries;
  // 31 distinct entries, one above the personal limit of 30, so the count alone is at fault.
  for (int i = 0; i < 31; ++i) manyEntries.push_back("語" + std::to_string(i));
  struct Case {
    const char* name;
    json reply;
  };
  // " term" and "e" followed by U+0301 would be accepted in a draft, which gets normalised. In a
  // reply they fail, because the normalised list differs from the one received. "auto" and "multi"
  // are each valid for the other language setting.
  const std::vector<Case> cases{
      {"an extra key", reply({{"extra", 1}})},
      {"a missing key", reply({{"workspace_version", nullptr}})},
      {"another workspace", reply({{"workspace_id", "00000000-0000-4000-8000-000000000000"}})},
      {"the workspace in upper case", reply({{"workspace_id", upper}})},
      {"a null workspace", reply({{"workspace_id", nullptr}})},
      {"asr auto", reply({{"asr_language", "auto"}})},
      {"summary multi", reply({{"summary_language", "multi"}})},
      {"version 1.5", reply({{"version", 1.5}})},
      {"version true", reply({{"version", true}})},
      {"version -1", reply({{"version", -1}})},
      {"version 2^53", reply({{"version", 9007199254740992}})},
      {"workspace version as text", reply({{"workspace_version", "5"}})},
      {"can edit as 1", reply({{"can_edit_workspace_glossary", 1}})},
      {"an entry with a leading blank", reply({{"personal_glossary", {" term"}}})},
      {"31 personal entries", reply({{"personal_glossary", manyEntries}})},
      {"a duplicate workspace entry", reply({{"workspace_glossary", {"語", "語"}}})},
      {"an entry that is not NFC", reply({{"personal_glossary", {"e\xCC\x81"}}})},
  };
  for (const Case& test : cases) {
    // `answer` settles the last element, and clearing the list makes sure that this is the new
    // coordinator's request and not one from the case before.
    sent.clear();
    coordinator = make();
    coordinator->load(false);
    executor.runUntilIdle();
    answer(test.reply);
    EXPECT_EQ(coordinator->snapshot()["loaded"], false) << test.name;
    EXPECT_EQ(coordinator->snapshot()["loading"], false) << test.name;
    EXPECT_EQ(coordinator->snapshot()["message"], kUnconfirmed) << test.name;
  }
  // The same word without the blank is what the service should send.
  sent.clear();
  coordinator = make();
  loaded(reply({{"personal_glossary", {"term"}}}));
}

// Runs each operation into an error and checks the sentence chosen. The same 409 with
// VERSION_CONFLICT gives a different text in a personal save than in a language save, and a plain
// `runtime_error` has no status and so adds no suffix.
TEST_F(PreferencesCoordinator, AFailureShowsTheSentenceOfItsKind) {
  const auto http = [](int status, std::optional<std::string> code = std::nullopt) {
    return std::make_exception_ptr(HTTPFailure(status, std::move(code)));
  };
  // The suffixes are taken from `HTTPFailure` itself, so this test checks that they are appended
  // without fixing their wording.
  const std::string conflictSuffix = HTTPFailure(409, "VERSION_CONFLICT").safePresentationSuffix();
  const std::string serverSuffix = HTTPFailure(500).safePresentationSuffix();
  // With an empty suffix the conflict case would pass even if the coordinator forgot to append it.
  ASSERT_FALSE(conflictSuffix.empty());
  enum class Operation { panelLoad, personalSave, workspaceSave, languageSave };
  struct Case {
    const char* name;
    Operation operation;
    std::exception_ptr error;
    std::string message;
  };
  const std::vector<Case> cases{
      {"panel load refused", Operation::panelLoad, http(500),
       "文字起こしの言語を読み込めませんでした。再読み込みしてお試しください。" + serverSuffix},
      {"panel load transport", Operation::panelLoad,
       std::make_exception_ptr(std::runtime_error("offline")),
       "文字起こしの言語を読み込めませんでした。再読み込みしてお試しください。"},
      {"language conflict", Operation::languageSave, http(409, "VERSION_CONFLICT"),
       "文字起こしの言語設定が更新されました。再読み込みして選び直してください。" + conflictSuffix},
      {"language save 500", Operation::languageSave, http(500),
       "文字起こしの言語の保存結果を確認できませんでした。再読み込みして、次の録音で使う言語を確認"
       "してください。" +
           serverSuffix},
      {"personal 409", Operation::personalSave, http(409, "VERSION_CONFLICT"), kChanged},
      {"personal 422", Operation::personalSave, http(422),
       "辞書の重複・語数・文字数を確認し、保存済みの内容を再読み込みしてください。"},
      {"workspace 403", Operation::workspaceSave, http(403),
       "ワークスペースの辞書を変更する権限がありません。再読み込みしてください。"},
      {"personal transport", Operation::personalSave,
       std::make_exception_ptr(std::runtime_error("offline")), kUnconfirmed},
  };
  for (const Case& test : cases) {
    sent.clear();
    coordinator = make();
    switch (test.operation) {
      case Operation::panelLoad:
        coordinator->load(true);
        break;
      case Operation::personalSave:
        loaded();
        coordinator->savePersonal(
            {{"asrLanguage", "en"}, {"summaryLanguage", "ja"}, {"personalGlossary", {"語"}}},
            false);
        break;
      case Operation::workspaceSave:
        loaded();
        coordinator->saveWorkspace(json::array({"新語"}));
        break;
      case Operation::languageSave:
        loaded();
        coordinator->saveTranscriptLanguage("en", 3);
        // The flag is set inside the call, before the request goes out, and must be false again
        // once the error has been handled.
        EXPECT_EQ(coordinator->transcriptLanguageProjection()["saving"], true) << test.name;
        break;
    }
    executor.runUntilIdle();
    refuse(test.error);
    EXPECT_EQ(coordinator->snapshot()["loaded"], false) << test.name;
    EXPECT_EQ(coordinator->snapshot()["message"], test.message) << test.name;
    EXPECT_EQ(coordinator->savingTranscriptLanguage(), false) << test.name;
  }
  // After a failure only a load makes saving possible again.
  const std::size_t requests = sent.size();
  coordinator->savePersonal(
      {{"asrLanguage", "en"}, {"summaryLanguage", "ja"}, {"personalGlossary", json::array()}},
      false);
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), requests);
}

TEST_F(PreferencesCoordinator, APersonalSaveSendsTheNormalisedDraftAndTakesOnlyItsOwnHalf) {
  loaded();
  // Leaves out the two notices of the load, so the count at the end covers the save alone: one
  // when it begins and one when it finishes.
  changes = 0;
  // The first entry needs trimming. The second is "e" with a combining acute accent, which
  // composes to U+00E9, the bytes C3 A9 expected in the body.
  coordinator->savePersonal({{"asrLanguage", "en"},
                             {"summaryLanguage", "ja"},
                             {"personalGlossary", {"  会議 ", "e\xCC\x81"}}},
                            false);
  executor.runUntilIdle();
  ASSERT_EQ(sent.size(), 2u);
  const Sent& save = sent[1];
  EXPECT_EQ(save.method, "PATCH");
  EXPECT_EQ(save.path, "/v1/users/me/ai-preferences");
  EXPECT_EQ(save.query, (Coordinator::Query{{"workspace_id", kWorkspace}}));
  const json body = {{"expected_version", 3},
                     {"asr_language", "en"},
                     {"summary_language", "ja"},
                     {"personal_glossary", {"会議", "\xC3\xA9"}}};
  EXPECT_EQ(save.body, body);
  ASSERT_TRUE(save.key);
  EXPECT_TRUE(crypto::UUID::isCanonical(*save.key));
  // The workspace half of this reply also differs from the page: version 9 and another word.
  // Neither may reach the snapshot, whereas the lost right to edit must.
  answer(reply({{"version", 4},
                {"asr_language", "en"},
                {"summary_language", "ja"},
                {"personal_glossary", {"会議", "\xC3\xA9"}},
                {"workspace_version", 9},
                {"workspace_glossary", {"他人の語"}},
                {"can_edit_workspace_glossary", false}}));
  const json& s = coordinator->snapshot();
  EXPECT_EQ(s["version"], 4);
  EXPECT_EQ(s["asrLanguage"], "en");
  EXPECT_EQ(s["personalGlossary"], json::array({"会議", "\xC3\xA9"}));
  EXPECT_EQ(s["workspaceVersion"], 5) << "the other half stays as shown";
  EXPECT_EQ(s["workspaceGlossary"], json::array({"共有語"}));
  EXPECT_EQ(s["canEditWorkspaceGlossary"], false) << "a save may take the right away";
  EXPECT_EQ(s["message"], kSaved);
  EXPECT_EQ(s["loading"], false);
  EXPECT_EQ(changes, 2);
}

TEST_F(PreferencesCoordinator, ASaveNeverGrantsTheRightToEditTheWorkspaceGlossary) {
  loaded(reply({{"can_edit_workspace_glossary", false}}));
  // The summary language and glossary equal those in the standard reply, so the answer below has
  // to change just the version and the transcription language to count as showing this write.
  coordinator->savePersonal({{"asrLanguage", "en"},
                             {"summaryLanguage", "auto"},
                             {"personalGlossary", {"議事録", "Norvale"}}},
                            false);
  executor.runUntilIdle();
  answer(reply({{"version", 4}, {"asr_language", "en"}, {"can_edit_workspace_glossary", true}}));
  EXPECT_EQ(coordinator->snapshot()["message"], kSaved);
  EXPECT_EQ(coordinator->snapshot()["canEditWorkspaceGlossary"], false);
  // A load reads the right as the service gives it.
  coordinator->load(false);
  executor.runUntilIdle();
  answer(reply({{"version", 4}, {"can_edit_workspace_glossary", true}}));
  EXPECT_EQ(coordinator->snapshot()["canEditWorkspaceGlossary"], true);
}

// In the first case the language matches, but version 3 is not above the expected 3. In the second
// the version has moved to 4, but "multi" is not the "en" that was sent.
TEST_F(PreferencesCoordinator, ASaveReplyThatDoesNotShowTheWriteIsAChangeBySomeoneElse) {
  struct Case {
    const char* name;
    json reply;
  };
  const std::vector<Case> cases{
      {"the same version", reply({{"asr_language", "en"}})},
      {"other values", reply({{"version", 4}, {"asr_language", "multi"}})},
  };
  for (const Case& test : cases) {
    sent.clear();
    coordinator = make();
    loaded();
    coordinator->savePersonal({{"asrLanguage", "en"},
                               {"summaryLanguage", "auto"},
                               {"personalGlossary", {"議事録", "Norvale"}}},
                              false);
    executor.runUntilIdle();
    answer(test.reply);
    EXPECT_EQ(coordinator->snapshot()["message"], kChanged) << test.name;
    EXPECT_EQ(coordinator->snapshot()["loaded"], false) << test.name;
    // The check throws before anything is copied, so the value from the load is still there.
    EXPECT_EQ(coordinator->snapshot()["asrLanguage"], "ja") << test.name;
  }
}

TEST_F(PreferencesCoordinator, AWorkspaceSaveNeedsTheRightAndLeavesThePersonalHalf) {
  loaded(reply({{"can_edit_workspace_glossary", false}}));
  coordinator->saveWorkspace(json::array({"新語"}));
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), 1u) << "no right, no request";

  sent.clear();
  coordinator = make();
  loaded();
  // The blank before the second word must be gone in the body: workspace entries are normalised in
  // the same way as personal ones.
  coordinator->saveWorkspace(json::array({"新語", " 共有語"}));
  executor.runUntilIdle();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].method, "PATCH");
  EXPECT_EQ(sent[1].path, std::string("/v1/workspaces/") + kWorkspace + "/ai-dictionary");
  EXPECT_EQ(sent[1].query, Coordinator::Query{});
  EXPECT_EQ(sent[1].body, (json{{"expected_version", 5}, {"entries", {"新語", "共有語"}}}));
  ASSERT_TRUE(sent[1].key);
  // Version 8 and "en" belong to the personal half. The checks below expect 3 and "ja", the values
  // of the load.
  answer(reply({{"version", 8},
                {"asr_language", "en"},
                {"workspace_version", 6},
                {"workspace_glossary", {"新語", "共有語"}}}));
  const json& s = coordinator->snapshot();
  EXPECT_EQ(s["workspaceVersion"], 6);
  EXPECT_EQ(s["workspaceGlossary"], json::array({"新語", "共有語"}));
  EXPECT_EQ(s["version"], 3);
  EXPECT_EQ(s["asrLanguage"], "ja");
  EXPECT_EQ(s["message"], kSaved);
}

TEST_F(PreferencesCoordinator, ADraftBreakingARuleSendsNothingAndShowsNothing) {
  std::vector<std::string> thirtyOne;
  for (int i = 0; i < 31; ++i) thirtyOne.push_back("語" + std::to_string(i));
  std::string longEntry;
  // Each "あ" is one scalar but three bytes, so this makes 101 scalars in 303 bytes.
  for (int i = 0; i < 101; ++i) longEntry += "あ";
  const json good = {
      {"asrLanguage", "en"}, {"summaryLanguage", "ja"}, {"personalGlossary", {"語"}}};
  // Changes a copy of the valid draft, so the cases do not influence each other. A key that the
  // draft lacks is added, which gives the extra-key case.
  auto with = [&good](const char* key, json value) {
    json draft = good;
    draft[key] = std::move(value);
    return draft;
  };
  struct Case {
    const char* name;
    json draft;
  };
  const std::vector<Case> cases{
      {"31 entries", with("personalGlossary", thirtyOne)},
      {"an entry of 101 scalars", with("personalGlossary", {longEntry})},
      {"an empty entry", with("personalGlossary", {"  "})},
      {"an entry with U+200F", with("personalGlossary", {"a\xE2\x80\x8F"})},
      {"an entry with U+0085", with("personalGlossary", {"a\xC2\x85"
                                                         "b"})},
      {"equal after trimming", with("personalGlossary", {"語", " 語"})},
      {"equal after NFC", with("personalGlossary", {"\xC3\xA9", "e\xCC\x81"})},
      {"a number as entry", with("personalGlossary", {1})},
      {"asr auto", with("asrLanguage", "auto")},
      {"summary multi", with("summaryLanguage", "multi")},
      {"an extra key", with("extra", true)},
  };
  loaded();
  // Comparing whole snapshots also shows that no message appeared. `sent` stays at the one request
  // of the load, and an unchanged `changes` shows that `begin` was not reached.
  const json before = coordinator->snapshot();
  const int changesBefore = changes;
  for (const Case& test : cases) {
    coordinator->savePersonal(test.draft, false);
    executor.runUntilIdle();
    EXPECT_EQ(sent.size(), 1u) << test.name;
    EXPECT_EQ(coordinator->snapshot(), before) << test.name;
    EXPECT_EQ(changes, changesBefore) << test.name;
  }
  // 30 entries, one of 100 scalars, are within the limits.
  thirtyOne.pop_back();
  // 300 bytes are exactly 100 scalars, the longest entry allowed. The preceding `pop_back` has
  // brought the list down to 30.
  thirtyOne.back() = longEntry.substr(0, 300);
  coordinator->savePersonal(with("personalGlossary", thirtyOne), false);
  // "loading" is set in `begin`, after the draft has passed its checks, so this proves acceptance
  // without running the request.
  EXPECT_EQ(coordinator->snapshot()["loading"], true);
}

TEST_F(PreferencesCoordinator, ATranscriptLanguageSaveKeepsTheOtherPreferences) {
  loaded();
  // The first call names the language already stored; the second carries version 2 while the
  // snapshot holds 3. Each returns before it takes the slot, so neither blocks the save further
  // down.
  coordinator->saveTranscriptLanguage("ja", 3);
  coordinator->saveTranscriptLanguage("en", 2);
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), 1u) << "the same language, or another version: nothing sent";

  coordinator->saveTranscriptLanguage("en", 3);
  executor.runUntilIdle();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body, (json{{"expected_version", 3},
                                {"asr_language", "en"},
                                {"summary_language", "auto"},
                                {"personal_glossary", {"議事録", "Norvale"}}}));
  // While the save is running the panel still gets "ja": the new language appears once the reply
  // confirms it.
  EXPECT_EQ(coordinator->transcriptLanguageProjection(), (json{{"language", "ja"},
                                                               {"version", 3},
                                                               {"loading", true},
                                                               {"saving", true},
                                                               {"message", ""}}));
  answer(reply({{"version", 4}, {"asr_language", "en"}}));
  // The snapshot now holds the sentence for a successful save, but the projection passes on
  // messages only while nothing is loaded, hence the empty text.
  EXPECT_EQ(coordinator->transcriptLanguageProjection(), (json{{"language", "en"},
                                                               {"version", 4},
                                                               {"loading", false},
                                                               {"saving", false},
                                                               {"message", ""}}));
}

TEST_F(PreferencesCoordinator, APanelLoadThatFailsShowsNoLanguage) {
  coordinator->load(true);
  executor.runUntilIdle();
  refuse(std::make_exception_ptr(std::runtime_error("offline")));
  // The version 0 comes from the initial empty snapshot, as a failure clears "loaded" and does not
  // touch the version.
  EXPECT_EQ(coordinator->transcriptLanguageProjection(),
            (json{{"language", nullptr},
                  {"version", 0},
                  {"loading", false},
                  {"saving", false},
                  {"message",
                   "文字起こしの言語を読み込めませんでした。再読み込みしてお試しください。"}}));
}

TEST_F(PreferencesCoordinator, OneOperationAtATime) {
  coordinator->load(false);
  // Ignored although the executor has not run yet, because the first call took the slot
  // synchronously. One request in total shows that this one was not queued either.
  coordinator->load(true);
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), 1u);
  answer(reply());
  coordinator->load(false);
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), 2u) << "free again once finished";
}

TEST_F(PreferencesCoordinator, CloseDuringARequestDropsTheReplyAndTellsOnce) {
  coordinator->load(false);
  executor.runUntilIdle();
  ASSERT_EQ(sent.size(), 1u);
  // Copied out so that it can be resolved after `close`, like a reply that arrives too late.
  const Completion<json> pending = sent[0].completion;
  changes = 0;
  coordinator->close();
  // The snapshot is reset inside `close`, without a run of the executor.
  EXPECT_EQ(coordinator->snapshot(), Coordinator::empty());
  EXPECT_EQ(changes, 1);
  pending.resolve(reply());
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->snapshot(), Coordinator::empty());
  EXPECT_EQ(changes, 1);
  // A second `close` returns early, and the closed flag makes `begin` refuse the load, so neither
  // adds a notice or a request.
  coordinator->close();
  coordinator->load(false);
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(changes, 1);
}

TEST_F(PreferencesCoordinator, AnOwnerThatLetsGoClosesIt) {
  // Before sending.
  canAct = false;
  // `begin` asks `canAct` before anything else happens to the slot and closes the coordinator on a
  // refusal.
  coordinator->load(false);
  executor.runUntilIdle();
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(coordinator->closed());
  // While the reply is under way: it is not applied.
  canAct = true;
  coordinator = make();
  coordinator->load(false);
  executor.runUntilIdle();
  // Flipped while the request is waiting. The task asks again after the await and closes, although
  // the reply itself is valid.
  canAct = false;
  answer(reply());
  EXPECT_TRUE(coordinator->closed());
  EXPECT_EQ(coordinator->snapshot(), Coordinator::empty());
}

TEST_F(PreferencesCoordinator, DestroyedWithARequestInFlightNothingResumes) {
  coordinator->load(false);
  executor.runUntilIdle();
  const Completion<json> pending = sent[0].completion;
  // Destroys the coordinator with its task suspended in the service call, which cancels that task.
  // Resolving the copy afterwards must not run any of the coordinator's code.
  coordinator.reset();
  pending.resolve(reply());
  executor.runUntilIdle();
  // The `onChange` callback refers to the fixture, which is still alive, so a notice from a
  // resumed task would show up in this count.
  EXPECT_EQ(changes, 1) << "only the begin of the load";
}

}  // namespace preferences_coordinator_test
}  // namespace norvale
