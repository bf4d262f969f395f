/*
 * Runs the profile coordinator on a hand-driven executor against a recording service call, so a
 * test decides when a request goes out and what answers it. Requests collect in `sent`; `answer`
 * and `refuse` settle the newest one and run the executor until the outcome has reached the
 * snapshot. `reply` builds what the service returns and `fields` what the page saves, and their
 * defaults describe the same profile, so a test names just the values that differ. A save needs a
 * successful load before it, which `loaded` provides.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/async/ManualExecutor.h"
#include "features/session/http/HTTPFailure.h"
#include "features/settings/rules/SettingsProfileCoordinator.h"
#include "features/settings/rules/SettingsProfileFields.h"
#include "features/settings/rules/SettingsServiceCallForTesting.h"

namespace norvale {
namespace profile_coordinator_test {

using nlohmann::json;
using Coordinator = SettingsProfileCoordinator;

// Contains letters, so its upper-case form in the off-shape cases is a different string for the
// same UUID.
constexpr char kActor[] = "3a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// Expected when the outcome is unknown: an unusable reply, a 500 or a dropped connection.
constexpr char kUnconfirmed[] =
    "保存結果を確認できませんでした。プロフィールを再読み込みしてください。";
// Expected when the service holds something other than the page assumed: a 409, or a greater
// version with values that were not sent.
constexpr char kChanged[] = "プロフィールが変更されました。原稿を確認し、再読み込みしてください。";

// The job title has outer spaces so that a load proves the trimming, and the company name is null,
// which the page form shows as an empty string.
json reply(json changes = json::object()) {
  json base = {{"user_id", kActor},
               {"version", 4},
               {"display_name", "山田 花子"},
               {"display_email", "hanako@example.jp"},
               {"job_title", "  営業部長  "},
               {"company_name", nullptr},
               {"linkedin_username", "hanako-y"},
               {"company_description", "一行目\n二行目"}};
  for (auto& [key, value] : changes.items()) {
    // A marker text removes the key, because null has to stay usable as a value of its own, as in
    // the null email case.
    if (value.is_string() && value.get<std::string>() == "<absent>")
      base.erase(key);
    else
      base[key] = value;
  }
  return base;
}

// Equals `reply` once that is trimmed and its null read as empty. EmptyName::allowed lets a test
// build a blank display name and leave the refusal to the coordinator; the other field rules must
// hold, since the optional is dereferenced directly.
SettingsProfileFields fields(json changes = json::object()) {
  json base = {{"displayName", "山田 花子"},
               {"jobTitle", "営業部長"},
               {"companyName", ""},
               {"linkedinUsername", "hanako-y"},
               {"companyDescription", "一行目\n二行目"}};
  for (auto& [key, value] : changes.items()) base[key] = value;
  return *SettingsProfileFields::make(base, SettingsProfileFields::EmptyName::allowed);
}

class ProfileCoordinator : public ::testing::Test {
 protected:
  ProfileCoordinator() { coordinator = make(); }

  // The service call, `canAct` and both callbacks reach into the fixture, so a coordinator made
  // here must not outlive it. Tests with a case table call this once per case, while `sent` and
  // `changes` carry over.
  std::unique_ptr<Coordinator> make() {
    auto made = std::make_unique<Coordinator>(executor, *crypto::UUID::parse(kActor),
                                              recordingSettingsCallForTesting(&sent),
                                              [this] { return canAct; });
    made->onChange = [this] { changes += 1; };
    made->onSaved = [this](const json& value) { saved.push_back(value); };
    return made;
  }
  // The first run lets a load or save that was just started reach `sent`; the second carries the
  // reply into the snapshot.
  void answer(json value) {
    executor.runUntilIdle();
    ASSERT_FALSE(sent.empty());
    sent.back().completion.resolve(std::move(value));
    executor.runUntilIdle();
  }
  // Takes any exception, so HTTP refusals and transport failures go through the same path.
  void refuse(std::exception_ptr error) {
    executor.runUntilIdle();
    ASSERT_FALSE(sent.empty());
    sent.back().completion.reject(std::move(error));
    executor.runUntilIdle();
  }
  // Leaves version 4 on show, which is what the next save will expect.
  void loaded() {
    coordinator->load();
    answer(reply());
    ASSERT_EQ(coordinator->snapshot()["loaded"], true);
  }

  ManualExecutor executor;
  std::vector<SentSettingsRequest> sent;
  bool canAct = true;
  int changes = 0;
  std::vector<json> saved;
  // Declared last so that it is destroyed first, while the executor, `sent` and the counters used
  // by its callbacks still exist.
  std::unique_ptr<Coordinator> coordinator;
};

TEST_F(ProfileCoordinator, ALoadShowsTheTrimmedFieldsAndTheEmail) {
  coordinator->start();
  // Read before the executor has run, so `loading` must be set inside the call itself.
  EXPECT_EQ(coordinator->snapshot()["loading"], true);
  answer(reply());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/v1/users/me/profile-details");
  EXPECT_EQ(sent[0].body, std::nullopt);
  EXPECT_EQ(sent[0].key, std::nullopt);
  EXPECT_TRUE(sent[0].query.empty());
  EXPECT_EQ(coordinator->snapshot(), (json{{"loaded", true},
                                           {"loading", false},
                                           {"version", 4},
                                           {"displayName", "山田 花子"},
                                           {"email", "hanako@example.jp"},
                                           {"jobTitle", "営業部長"},
                                           {"companyName", ""},
                                           {"linkedinUsername", "hanako-y"},
                                           {"companyDescription", "一行目\n二行目"},
                                           {"message", ""}}));
  EXPECT_EQ(changes, 2) << "loading, then loaded";
}

// Breaks one reply rule at a time, with near misses that must pass. 2^53 - 1 is the last version
// accepted and 2^53 the first refused; the user id is compared as a UUID, so letter case does not
// matter.
TEST_F(ProfileCoordinator, RepliesOffShapeFailTheLoadAndKeepTheFields) {
  std::string upper = kActor;
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    json reply;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"an extra key", reply({{"extra", 1}}), false},
      {"a missing key", reply({{"company_name", "<absent>"}}), false},
      {"another user", reply({{"user_id", "00000000-0000-4000-8000-000000000000"}}), false},
      {"a user id that is no UUID", reply({{"user_id", "me"}}), false},
      {"the actor in upper case", reply({{"user_id", upper}}), true},
      {"a version of 1.5", reply({{"version", 1.5}}), false},
      {"a version of true", reply({{"version", true}}), false},
      {"a version of -1", reply({{"version", -1}}), false},
      {"a version of 2^53", reply({{"version", 9007199254740992}}), false},
      {"a version of 2^53 - 1", reply({{"version", 9007199254740991}}), true},
      {"a null email", reply({{"display_email", nullptr}}), true},
      {"an email with a tab", reply({{"display_email", "a\tb@example.jp"}}), false},
      {"a numeric job title", reply({{"job_title", 7}}), false},
      {"a LinkedIn name with a dot", reply({{"linkedin_username", "a.b"}}), false},
      {"an empty display name", reply({{"display_name", ""}}), true},
      {"a right-to-left mark", reply({{"company_name", "A\u200Fb"}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator = make();
    loaded();
    // A good load came first, so a refused reply has to turn `loaded` from true to false and has
    // earlier fields to keep.
    coordinator->load();
    answer(c.reply);
    EXPECT_EQ(coordinator->snapshot()["loaded"], c.accepted);
    EXPECT_EQ(coordinator->snapshot()["loading"], false);
    // An accepted reply replaces the fields, for instance with an empty display name, so the
    // checks below fit refusals only.
    if (c.accepted) continue;
    EXPECT_EQ(coordinator->snapshot()["message"], kUnconfirmed);
    EXPECT_EQ(coordinator->snapshot()["displayName"], "山田 花子") << "the fields stay shown";
  }
}

// Follows the version through two saves: 4 goes out with the first, 5 comes back, and 5 goes out
// with the second without a reload in between.
TEST_F(ProfileCoordinator, ASaveSendsTheFieldsOverTheVersionShownAndReportsTheAccount) {
  loaded();
  coordinator->save(fields({{"jobTitle", "  部長 "}}));
  executor.runUntilIdle();
  ASSERT_EQ(sent.size(), 2u);
  // A reference into `sent`, valid until another request is appended, so its checks come before
  // the second save.
  const SentSettingsRequest& patch = sent.back();
  EXPECT_EQ(patch.method, "PATCH");
  EXPECT_EQ(patch.path, "/v1/users/me/profile-details");
  EXPECT_EQ(patch.body, (json{{"display_name", "山田 花子"},
                              {"job_title", "部長"},
                              {"company_name", nullptr},
                              {"linkedin_username", "hanako-y"},
                              {"company_description", "一行目\n二行目"},
                              {"expected_version", 4}}));
  ASSERT_TRUE(patch.key);
  EXPECT_TRUE(crypto::UUID::isCanonical(*patch.key));
  answer(reply({{"version", 5}, {"job_title", "部長"}}));
  EXPECT_EQ(coordinator->snapshot()["message"], "保存しました。");
  EXPECT_EQ(coordinator->snapshot()["version"], 5);
  EXPECT_EQ(coordinator->snapshot()["loaded"], true);
  EXPECT_EQ(coordinator->snapshot()["loading"], false);
  // Three of the reply's eight keys are reported; the new job title and version are not among
  // them.
  EXPECT_EQ(saved, (std::vector<json>{{{"user_id", kActor},
                                       {"display_name", "山田 花子"},
                                       {"display_email", "hanako@example.jp"}}}));
  coordinator->save(fields({{"jobTitle", "課長"}}));
  executor.runUntilIdle();
  EXPECT_EQ(sent.back().body->at("expected_version"), 5);
}

// An unchanged version 4 leaves the outcome unknown, while version 5 with another title shows that
// something else was stored, hence the two messages.
TEST_F(ProfileCoordinator, ASaveReplyThatDoesNotConfirmFails) {
  struct Case {
    const char* name;
    json reply;
    const char* message;
  };
  const std::vector<Case> cases{
      {"the same version", reply({{"version", 4}, {"job_title", "部長"}}), kUnconfirmed},
      {"another job title", reply({{"version", 5}, {"job_title", "社長"}}), kChanged},
      // "が" sent, "か" and a combining sound mark stored: the same text.
      {"canonically equal text", reply({{"version", 5}, {"job_title", "\u304B\u3099"}}), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    saved.clear();
    coordinator = make();
    loaded();
    // A null message marks the accepted case. It sends the single scalar U+304C and gets back
    // U+304B followed by U+3099, which a comparison of bytes would take for a change.
    coordinator->save(fields({{"jobTitle", c.message == nullptr ? "\u304C" : "部長"}}));
    answer(c.reply);
    if (c.message == nullptr) {
      EXPECT_EQ(coordinator->snapshot()["message"], "保存しました。");
      continue;
    }
    EXPECT_EQ(coordinator->snapshot()["message"], c.message);
    EXPECT_EQ(coordinator->snapshot()["loaded"], false);
    EXPECT_TRUE(saved.empty());
    // `sent` grows across the cases, so the size is compared with the one just before this save
    // and not with a fixed number.
    const std::size_t before = sent.size();
    coordinator->save(fields());
    executor.runUntilIdle();
    EXPECT_EQ(sent.size(), before) << "no save after a failure until a reload";
  }
}

TEST_F(ProfileCoordinator, RefusalsShowTheirSentenceWithTheCheckCode) {
  const HTTPFailure conflict(409, "VERSION_CONFLICT", "req-9");
  const HTTPFailure server(500);
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string message;
  };
  // The suffix is taken from the failure object, so the table fixes where it stands and not its
  // wording. The runtime error adds nothing, and its text must not reach the page.
  const std::vector<Case> cases{
      {"409", std::make_exception_ptr(conflict), kChanged + conflict.safePresentationSuffix()},
      {"500", std::make_exception_ptr(server), kUnconfirmed + server.safePresentationSuffix()},
      {"a dropped connection", std::make_exception_ptr(std::runtime_error("reset")), kUnconfirmed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator = make();
    loaded();
    coordinator->save(fields({{"jobTitle", "部長"}}));
    refuse(c.error);
    EXPECT_EQ(coordinator->snapshot()["message"], c.message);
    EXPECT_EQ(coordinator->snapshot()["loaded"], false);
    EXPECT_EQ(coordinator->snapshot()["loading"], false);
    EXPECT_EQ(coordinator->snapshot()["jobTitle"], "営業部長") << "the draft's base stays";
  }
}

TEST_F(ProfileCoordinator, SavesThatSendNothing) {
  coordinator->save(fields());
  executor.runUntilIdle();
  EXPECT_TRUE(sent.empty()) << "before the first load";
  loaded();
  // `make` accepts this name and trims it to nothing, so the refusal tested here is the
  // coordinator's own.
  coordinator->save(fields({{"displayName", "  "}}));
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), 1u) << "an empty display name";
  // The executor does not run between these two calls, so the load must be turned away even before
  // the save's request has gone out.
  coordinator->save(fields());
  coordinator->load();
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), 2u) << "a refresh while saving is ignored";
  answer(reply({{"version", 5}, {"job_title", "営業部長"}}));
  EXPECT_EQ(coordinator->snapshot()["message"], "保存しました。");
}

TEST_F(ProfileCoordinator, CloseInFlightDropsTheReplyAndNeverReportsTheAccount) {
  loaded();
  coordinator->save(fields({{"jobTitle", "部長"}}));
  executor.runUntilIdle();
  // Kept so that the test can settle this request after the coordinator has closed.
  Completion<json> late = sent.back().completion;
  changes = 0;
  coordinator->close();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(coordinator->snapshot(), Coordinator::empty());
  // This reply would confirm the save, with version 5 and the title sent, so closing is the one
  // reason left for dropping it.
  late.resolve(reply({{"version", 5}, {"job_title", "部長"}}));
  executor.runUntilIdle();
  EXPECT_TRUE(saved.empty());
  EXPECT_EQ(coordinator->snapshot(), Coordinator::empty());
  EXPECT_EQ(changes, 1);
}

TEST_F(ProfileCoordinator, CanActTurningFalseClosesAtTheNextStep) {
  coordinator->load();
  executor.runUntilIdle();
  // Changed after the request went out and followed by a good reply, which shows that `canAct` is
  // asked again when a result arrives.
  canAct = false;
  answer(reply());
  EXPECT_TRUE(coordinator->closed());
  EXPECT_EQ(coordinator->snapshot(), Coordinator::empty());
}

}  // namespace profile_coordinator_test
}  // namespace norvale
