/*
 * Checks the summary model section against a recorded service: what it sends, which replies it
 * accepts, and what its snapshot shows afterwards. The fixture owns the executor, the list of sent
 * requests and the canAct flag, and the coordinator works on all three. A test issues a command,
 * then uses answer or refuse to let the request go out, complete it and run the coordinator to
 * rest. Most expectations then compare the snapshot with a full JSON value, so an additional or
 * missing key fails too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/async/ManualExecutor.h"
#include "base/crypto/UUID.h"
#include "features/session/http/HTTPFailure.h"
#include "features/settings/rules/SettingsServiceCallForTesting.h"
#include "features/settings/rules/SettingsSummaryCoordinator.h"

namespace norvale {
namespace summary_coordinator_test {

using nlohmann::json;
using Coordinator = SettingsSummaryCoordinator;

constexpr char kWorkspace[] = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
// These sentences repeat the coordinator's own word for word, so a change of wording has to be
// made in both places.
constexpr char kFailed[] = "要約モデルの設定を取得・保存できませんでした。設定を更新してください。";
constexpr char kConflict[] = "設定が変更されました。設定を更新してから選び直してください。";
constexpr char kChooseAvailable[] = "利用できるモデルを選んでください。";

// An available model carries a null reason and an unavailable one a text, and both forms are
// accepted.
json model(const std::string& id, bool available = true) {
  return {{"id", id},
          {"label", "モデル " + id},
          {"provider", "prov"},
          {"available", available},
          {"unavailable_reason", available ? json(nullptr) : json("保守中")},
          {"catalog_revision", 4}};
}

// Each change replaces a whole top-level value or adds a new key: passing "models" drops all three
// standard models, so the default id may have to change with it.
json catalogue(json changes = json::object()) {
  json base = {{"models", json::array({model("fast"), model("deep"), model("old", false)})},
               {"default_model_id", "fast"}};
  for (auto& [key, value] : changes.items()) base[key] = value;
  return base;
}

json preference(json changes = json::object()) {
  json base = {
      {"workspace_id", kWorkspace}, {"model_id", "fast"}, {"version", 7}, {"profile_revision", 2}};
  for (auto& [key, value] : changes.items()) {
    // Null stands for "leave this key out", which is how a test builds a reply with a key missing.
    // catalogue has no such rule and would store the null.
    if (value.is_null())
      base.erase(key);
    else
      base[key] = value;
  }
  return base;
}

class SummaryCoordinator : public ::testing::Test {
 protected:
  SummaryCoordinator() { coordinator = make(kWorkspace); }

  std::unique_ptr<Coordinator> make(std::string workspace) {
    auto made = std::make_unique<Coordinator>(executor, std::move(workspace),
                                              recordingSettingsCallForTesting(&sent),
                                              [this] { return canAct; });
    made->onChange = [this] { changes += 1; };
    return made;
  }
  // The first run lets the spawned task send its request, and the second lets the coordinator
  // handle the reply. Only the newest request is answered, so in a load the first call supplies
  // the catalogue and the second the preference.
  void answer(json value) {
    executor.runUntilIdle();
    ASSERT_FALSE(sent.empty());
    sent.back().completion.resolve(std::move(value));
    executor.runUntilIdle();
  }
  // Takes any exception, so a service refusal and a broken connection go through the same path.
  void refuse(std::exception_ptr error) {
    executor.runUntilIdle();
    ASSERT_FALSE(sent.empty());
    sent.back().completion.reject(std::move(error));
    executor.runUntilIdle();
  }
  void loaded(json models = catalogue(), json chosen = preference()) {
    coordinator->load();
    answer(std::move(models));
    answer(std::move(chosen));
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(coordinator->snapshot()["loaded"], true);
  }

  ManualExecutor executor;
  std::vector<SentSettingsRequest> sent;
  bool canAct = true;
  int changes = 0;
  // Declared last so that it is destroyed first: it uses the executor, the request list and the
  // flag above.
  std::unique_ptr<Coordinator> coordinator;
};

TEST_F(SummaryCoordinator, ALoadReadsTheCatalogueThenThePreference) {
  coordinator->load();
  // The executor has not run yet, so this is what load shows synchronously, before any request is
  // sent.
  EXPECT_EQ(coordinator->snapshot(), (json{{"loaded", false},
                                           {"loading", true},
                                           {"modelId", ""},
                                           {"models", json::array()},
                                           {"message", ""}}));
  answer(catalogue());
  answer(preference());
  ASSERT_EQ(sent.size(), 2u);
  const SettingsQuery query{{"workspace_id", kWorkspace}};
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/v1/ai/summary-models");
  EXPECT_EQ(sent[0].query, query);
  EXPECT_EQ(sent[0].body, std::nullopt);
  EXPECT_EQ(sent[0].key, std::nullopt);
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].path, "/v1/users/me/summary-preferences");
  EXPECT_EQ(sent[1].query, query);
  // The provider, reason and revision sent by the service do not reach the page.
  const json expected = {
      {"loaded", true},
      {"loading", false},
      {"modelId", "fast"},
      {"models", json::array({{{"id", "fast"}, {"label", "モデル fast"}, {"available", true}},
                              {{"id", "deep"}, {"label", "モデル deep"}, {"available", true}},
                              {{"id", "old"}, {"label", "モデル old"}, {"available", false}}})},
      {"message", ""}};
  EXPECT_EQ(coordinator->snapshot(), expected);
}

TEST_F(SummaryCoordinator, AnUnusableReplyEmptiesTheSection) {
  json many = json::array();
  // One more than the limit of 200. The ids run from m0 to m200, so the case that uses them also
  // names m0 as default; otherwise the unlisted default alone would refuse it.
  for (int i = 0; i < 201; ++i) many.push_back(model("m" + std::to_string(i)));
  json missingReason = model("fast");
  missingReason.erase("unavailable_reason");
  json numericAvailable = model("fast");
  numericAvailable["available"] = 1;
  json revisionZero = model("fast");
  revisionZero["catalog_revision"] = 0;
  json lineFeedLabel = model("fast");
  lineFeedLabel["label"] = "二行\nのラベル";
  json longLabel = model("fast");
  std::string label;
  // Each character is one scalar but three bytes in UTF-8, so 201 of them break the limit by
  // exactly one scalar.
  for (int i = 0; i < 201; ++i) label += "字";
  longLabel["label"] = label;
  // A zero-width space is invisible but counts as a format character. Its case uses the same id as
  // default, so only the character rule can refuse it.
  json zeroWidthID = model("fa\u200Bst");
  struct Case {
    const char* name;
    json catalogue;
    json preference;
  };
  const std::vector<Case> cases{
      {"no models", catalogue({{"models", json::array()}}), preference()},
      {"201 models", catalogue({{"models", many}, {"default_model_id", "m0"}}), preference()},
      {"a repeated id", catalogue({{"models", json::array({model("fast"), model("fast")})}}),
       preference()},
      {"an unlisted default", catalogue({{"default_model_id", "gone"}}), preference()},
      {"an extra catalogue key", catalogue({{"extra", true}}), preference()},
      {"available as 1", catalogue({{"models", json::array({numericAvailable})}}), preference()},
      {"revision 0", catalogue({{"models", json::array({revisionZero})}}), preference()},
      {"no unavailable_reason", catalogue({{"models", json::array({missingReason})}}),
       preference()},
      {"a label with a line feed", catalogue({{"models", json::array({lineFeedLabel})}}),
       preference()},
      {"a label of 201 scalars", catalogue({{"models", json::array({longLabel})}}), preference()},
      {"a format character in an id",
       catalogue({{"models", json::array({zeroWidthID})}, {"default_model_id", "fa\u200Bst"}}),
       preference()},
      {"another workspace", catalogue(),
       preference({{"workspace_id", "00000000-0000-4000-8000-000000000000"}})},
      {"an unlisted model", catalogue(), preference({{"model_id", "gone"}})},
      {"a version of -1", catalogue(), preference({{"version", -1}})},
      {"a version of 1.5", catalogue(), preference({{"version", 1.5}})},
      {"a profile revision of 0", catalogue(), preference({{"profile_revision", 0}})},
      {"a missing preference key", catalogue(), preference({{"profile_revision", nullptr}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the count from zero, so the size below tells whether the coordinator went on to ask
    // for the preference.
    sent.clear();
    coordinator = make(kWorkspace);
    coordinator->load();
    answer(c.catalogue);
    // A refused catalogue leaves one request, and answering again would complete that one a second
    // time. Only the cases with a good catalogue get this far.
    if (sent.size() == 2) answer(c.preference);
    // Apart from the message, the section must equal its empty form, which also shows that
    // "loading" went back to false.
    json expected = Coordinator::empty();
    expected["message"] = kFailed;
    EXPECT_EQ(coordinator->snapshot(), expected);
  }
}

// The accepted side of the limits: a label of exactly 200 scalars, a list of exactly 200 models
// and a version of 0. With 201 in place of 200, the test above expects a refusal.
TEST_F(SummaryCoordinator, LimitsThatStillHold) {
  std::string label;
  for (int i = 0; i < 200; ++i) label += "字";
  json longLabel = model("fast");
  longLabel["label"] = label;
  json many = json::array();
  for (int i = 0; i < 200; ++i) many.push_back(model("m" + std::to_string(i)));
  loaded(catalogue({{"models", json::array({longLabel})}}));
  coordinator = make(kWorkspace);
  // The stored choice m199 is the last entry, so the whole list must have been kept for it to be
  // found.
  loaded(catalogue({{"models", many}, {"default_model_id", "m9"}}),
         preference({{"model_id", "m199"}, {"version", 0}}));
  EXPECT_EQ(coordinator->snapshot()["models"].size(), 200u);
}

TEST_F(SummaryCoordinator, AnUnavailableStoredChoiceIsShownWithItsNotice) {
  // A stored model that can no longer be used does not make the load fail; it stays selected and
  // the message explains it.
  loaded(catalogue(), preference({{"model_id", "old"}}));
  EXPECT_EQ(coordinator->snapshot()["modelId"], "old");
  EXPECT_EQ(coordinator->snapshot()["message"], "選択中のモデルは現在利用できません。");
}

TEST_F(SummaryCoordinator, ASaveSendsTheVersionItShowedAndTakesAGreaterOne) {
  loaded();
  coordinator->set("deep");
  executor.runUntilIdle();
  ASSERT_EQ(sent.size(), 3u);
  // This reference points into the vector and is lost when the next request is appended, so the
  // code after the second set reads sent[2] instead.
  const SentSettingsRequest& patch = sent.back();
  EXPECT_EQ(patch.method, "PATCH");
  EXPECT_EQ(patch.path, "/v1/users/me/summary-preferences");
  // The 7 comes from the loaded preference, not from the caller of set.
  EXPECT_EQ(patch.body, (json{{"expected_version", 7}, {"model_id", "deep"}}));
  ASSERT_TRUE(patch.key);
  EXPECT_TRUE(crypto::UUID::isCanonical(*patch.key));
  EXPECT_EQ(patch.query, (SettingsQuery{{"workspace_id", kWorkspace}}));
  answer(preference({{"model_id", "deep"}, {"version", 8}}));
  EXPECT_EQ(coordinator->snapshot()["modelId"], "deep");
  EXPECT_EQ(coordinator->snapshot()["loaded"], true);
  EXPECT_EQ(coordinator->snapshot()["loading"], false);
  coordinator->set("fast");
  executor.runUntilIdle();
  // The second save builds on the 8 that the first reply returned. Sending 7 again would mean the
  // new version had not been stored.
  EXPECT_EQ(sent.back().body, (json{{"expected_version", 8}, {"model_id", "fast"}}));
  // A key belongs to one save, so a different choice must not reuse the earlier one.
  EXPECT_NE(sent.back().key, sent[2].key);
}

TEST_F(SummaryCoordinator, ASaveThatIsNotConfirmedFails) {
  struct Case {
    const char* name;
    json reply;
  };
  // Each reply breaks a single rule: version 7 is not greater than the 7 sent, "fast" is not the
  // model sent, and the third has the right model and version but one key too many.
  const std::vector<Case> cases{
      {"the same version", preference({{"model_id", "deep"}, {"version", 7}})},
      {"another model", preference({{"model_id", "fast"}, {"version", 8}})},
      {"an extra key", preference({{"model_id", "deep"}, {"version", 8}, {"extra", 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator = make(kWorkspace);
    loaded();
    coordinator->set("deep");
    answer(c.reply);
    json expected = Coordinator::empty();
    expected["message"] = kFailed;
    EXPECT_EQ(coordinator->snapshot(), expected);
    // The list is not cleared between cases, so the count is compared with its value just before
    // the second set.
    const std::size_t before = sent.size();
    coordinator->set("deep");
    executor.runUntilIdle();
    EXPECT_EQ(sent.size(), before) << "no choice until a new load";
  }
}

TEST_F(SummaryCoordinator, RefusalsShowTheirSentenceWithTheCheckCode) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string message;
  };
  const HTTPFailure conflict(409, "VERSION_CONFLICT", "req-1");
  const HTTPFailure server(500);
  // The first two carry an HTTP status and therefore a suffix. The third is another exception
  // type, so its sentence must stand alone.
  const std::vector<Case> cases{
      {"409", std::make_exception_ptr(conflict), kConflict + conflict.safePresentationSuffix()},
      {"500", std::make_exception_ptr(server), kFailed + server.safePresentationSuffix()},
      {"a dropped connection", std::make_exception_ptr(std::runtime_error("reset")), kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator = make(kWorkspace);
    loaded();
    coordinator->set("deep");
    refuse(c.error);
    EXPECT_EQ(coordinator->snapshot()["message"], c.message);
    EXPECT_EQ(coordinator->snapshot()["loaded"], false);
    EXPECT_EQ(coordinator->snapshot()["models"], json::array());
    EXPECT_EQ(coordinator->snapshot()["loading"], false);
  }
  // With an empty suffix, the 409 case above would pass even if the coordinator left it out.
  EXPECT_NE(conflict.safePresentationSuffix(), "") << "the suffix is really there";
}

TEST_F(SummaryCoordinator, ChoicesThatSendNothing) {
  loaded();
  const std::size_t before = sent.size();
  // Three reasons for the same notice: "old" is listed but unavailable, "unknown" is not listed,
  // and the empty string is not a valid text. The notice appears without running the executor.
  for (const char* id : {"old", "unknown", ""}) {
    SCOPED_TRACE(id);
    coordinator->set(id);
    EXPECT_EQ(coordinator->snapshot()["message"], kChooseAvailable);
    EXPECT_EQ(coordinator->snapshot()["modelId"], "fast");
    EXPECT_EQ(coordinator->snapshot()["models"].size(), 3u);
  }
  // "fast" is already the stored choice, so set returns before it starts a save.
  coordinator->set("fast");
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), before);
}

TEST_F(SummaryCoordinator, OneOperationAtATime) {
  coordinator->load();
  coordinator->load();
  // Ignored like the second load, because the first is still in flight. With its catalogue request
  // unanswered, exactly one request remains.
  coordinator->set("deep");
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(SummaryCoordinator, AnUpperCaseWorkspaceClosesAtTheFirstLoad) {
  std::string upper = kWorkspace;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  coordinator = make(upper);
  coordinator->load();
  executor.runUntilIdle();
  // The workspace id is checked in begin, so the coordinator closes before a task is spawned and
  // nothing is sent.
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(coordinator->closed());
  EXPECT_EQ(coordinator->snapshot(), Coordinator::empty());
}

TEST_F(SummaryCoordinator, CloseInFlightDropsTheReply) {
  coordinator->load();
  executor.runUntilIdle();
  // Discards the notifications of the load itself, so the count below belongs to close alone.
  changes = 0;
  coordinator->close();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(coordinator->snapshot(), Coordinator::empty());
  // close cancels the task, and the recording call turns that cancellation into a rejection of the
  // open request.
  EXPECT_TRUE(sent.back().completion.isCompleted()) << "the request was cancelled";
  // A load after close returns without a request or a notification, so both counts stay at 1.
  coordinator->load();
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(changes, 1);
}

TEST_F(SummaryCoordinator, CanActTurningFalseClosesOnTheReply) {
  coordinator->load();
  executor.runUntilIdle();
  // Nothing is told of the change at this point; the coordinator asks canAct again only when the
  // reply arrives.
  canAct = false;
  answer(catalogue());
  EXPECT_TRUE(coordinator->closed());
  // The catalogue was valid, yet it is dropped and the request for the preference is not sent.
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(coordinator->snapshot(), Coordinator::empty());
}

}  // namespace summary_coordinator_test
}  // namespace norvale
