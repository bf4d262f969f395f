/*
 * Checks how a user object becomes an account, and how accounts become pages, commands, failure
 * texts and control states. The user and page helpers build valid replies; each test then alters
 * one part, so a failure points to that part. The expected Japanese texts are compared whole,
 * which makes any change of wording, spacing or line break show up here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "features/account/access/PilotAccessRules.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr char kUser[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Index 0 gives the fixed kUser id; other indexes give distinct ids ending in the number padded to
// 12 digits, such as "000000000007". The buffer holds the 36 characters of a UUID and the closing
// null.
json user(int index = 0) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", index);
  return {{"user_id", index == 0 ? std::string(kUser) : std::string(id)},
          {"display_name", "山田 太郎"},
          {"email", "taro@example.jp"},
          {"request_state", "PENDING"},
          {"active", false},
          {"suspended", false},
          {"reissue_available", true},
          {"openai_dispatches", 3},
          {"deepgram_connections", 4}};
}

// Counts from 1, so no row takes the kUser id that index 0 stands for.
json page(int count) {
  json users = json::array();
  for (int index = 1; index <= count; ++index) users.push_back(user(index));
  return {{"users", users}};
}

TEST(PilotAccount, ParseStatusAndTitles) {
  // Asserted before the first dereference, since reading an empty optional would be undefined.
  const std::optional<PilotAccount> account = PilotAccount::parse(user());
  ASSERT_TRUE(account);
  EXPECT_EQ(account->listTitle(), "山田 太郎 · taro@example.jp");
  EXPECT_EQ(account->detail(), "承認待ち\n今日（UTC）の利用件数  OpenAI 3件  Deepgram接続 4件");

  // An empty name falls back to the general word, and a missing email to the first 8 characters of
  // the id.
  json anonymous = user();
  anonymous["display_name"] = "";
  anonymous.erase("email");
  EXPECT_EQ(PilotAccount::parse(anonymous)->listTitle(), "アカウント · 0f8fad5b");
  anonymous["email"] = 5;  // not text: absent
  EXPECT_FALSE(PilotAccount::parse(anonymous)->email);

  // Each case starts from a fresh pending user, so changes don't add up.
  auto statusOf = [](auto change) {
    json value = user();
    change(value);
    return PilotAccount::parse(value)->status();
  };
  // Both flags are set to show that suspension wins over active.
  EXPECT_EQ(statusOf([](json& v) {
              v["suspended"] = true;
              v["active"] = true;
            }),
            "利用停止中");
  EXPECT_EQ(statusOf([](json& v) { v["active"] = true; }), "利用中");
  EXPECT_EQ(statusOf([](json& v) { v["request_state"] = "APPROVED"; }), "招待の受諾待ち");
  EXPECT_EQ(statusOf([](json& v) { v["request_state"] = "REJECTED"; }), "却下");
  // A null state and an unknown one read the same as no request at all.
  EXPECT_EQ(statusOf([](json& v) { v["request_state"] = nullptr; }), "未承認");
  EXPECT_EQ(statusOf([](json& v) { v["request_state"] = "OTHER"; }), "未承認");

  for (auto change : std::vector<std::function<void(json&)>>{
           [](json& v) { v.erase("deepgram_connections"); },
           [](json& v) { v["openai_dispatches"] = -1; },
           [](json& v) { v["openai_dispatches"] = 9007199254740992LL; },
           [](json& v) { v["openai_dispatches"] = 1.5; },
           [](json& v) { v["active"] = 1; },
           [](json& v) { v["user_id"] = "me"; },
       }) {
    // Each change breaks one required field of a valid user. The large counter is 2^53, one above
    // the highest accepted value; 1 in place of true shows that numbers don't pass as flags.
    json value = user();
    change(value);
    EXPECT_FALSE(PilotAccount::parse(value)) << value.dump();
  }
}

TEST(PilotAccessRules, PagesOfUpToAHundred) {
  EXPECT_EQ(PilotAccessRules::page(page(99))->size(), 99u);
  EXPECT_EQ(PilotAccessRules::page(page(100))->size(), 100u);
  // One row above kPageSize refuses the reply instead of cutting it to 100.
  EXPECT_FALSE(PilotAccessRules::page(page(101)));
  json one = page(3);
  // The second of three users is broken, which must refuse the other two as well.
  one["users"][1].erase("deepgram_connections");
  EXPECT_FALSE(PilotAccessRules::page(one));
  EXPECT_FALSE(PilotAccessRules::page({{"users", json::object()}}));
  // An unexpected key next to "users" refuses the reply, even though the list itself is valid.
  EXPECT_FALSE(PilotAccessRules::page({{"users", json::array()}, {"next", 1}}));
  // An empty list is a valid page with no rows, unlike a refused one.
  EXPECT_EQ(PilotAccessRules::page({{"users", json::array()}})->size(), 0u);
}

TEST(PilotAccessRules, CommandBodies) {
  PilotAccount account = *PilotAccount::parse(user());
  EXPECT_EQ(PilotAccessRules::commandBody("APPROVE", account),
            (json{{"action", "APPROVE"}, {"user_id", kUser}, {"email", "taro@example.jp"}}));
  // The account has an email here, yet only approving and reissuing send it.
  EXPECT_EQ(PilotAccessRules::commandBody("SUSPEND", account),
            (json{{"action", "SUSPEND"}, {"user_id", kUser}}));
  account.email.reset();
  EXPECT_EQ(PilotAccessRules::commandBody("REISSUE", account),
            (json{{"action", "REISSUE"}, {"user_id", kUser}}));
}

TEST(PilotAccessRules, FailureTexts) {
  const std::string request = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  EXPECT_EQ(
      PilotAccessRules::pilotFailure(
          std::make_exception_ptr(HTTPFailure(403, "OPERATOR_REQUIRED", request)), "一覧を取得"),
      "一覧を取得できませんでした。運営権限のあるアカウントでログインしてください。 "
      "(OPERATOR_REQUIRED)\n問い合わせID " +
          request);
  // With neither code nor request id, the status stands in for the code and the inquiry line is
  // missing.
  EXPECT_EQ(PilotAccessRules::pilotFailure(std::make_exception_ptr(HTTPFailure(500)), "却下"),
            "却下できませんでした。状態を更新し、結果を確認してください。 (HTTP 500)");
  EXPECT_EQ(PilotAccessRules::pilotFailure(
                std::make_exception_ptr(HTTPFailure(409, "PILOT_REQUEST_CHANGED")), "x"),
            "xできませんでした。申請の状態が変わりました。一覧を更新してください。 "
            "(PILOT_REQUEST_CHANGED)");
  // Any other exception gets the connection advice, and its own message "x" stays out of the text.
  EXPECT_EQ(PilotAccessRules::pilotFailure(std::make_exception_ptr(std::runtime_error("x")),
                                           "一覧を取得"),
            "一覧を取得できませんでした。接続を確認してから再度お試しください。");
}

TEST(PilotAccessRules, ControlsFollowTheSelection) {
  std::vector<PilotAccount> rows;
  // Exactly kPageSize rows, so that next is enabled until a row is removed below.
  for (int index = 1; index <= 100; ++index) rows.push_back(*PilotAccount::parse(user(index)));
  PilotManagementContent content = PilotAccessRules::render(false, rows, 0, "");
  EXPECT_TRUE(content.accounts && content.refresh && content.next && content.approve &&
              content.reject && content.changeAccess && content.reissue);
  EXPECT_EQ(content.changeAccessTitle, "利用停止");
  EXPECT_EQ(content.detail, rows[0].detail());

  rows[0].suspended = true;
  content = PilotAccessRules::render(false, rows, 0, "x");
  EXPECT_FALSE(content.approve);  // a suspended application may be rejected, not approved
  EXPECT_TRUE(content.reject);
  EXPECT_FALSE(content.reissue);
  EXPECT_EQ(content.changeAccessTitle, "利用再開");
  EXPECT_EQ(content.feedback, "x");

  // Busy turns off all seven controls although the selection is still valid.
  content = PilotAccessRules::render(true, rows, 0, "");
  EXPECT_FALSE(content.accounts || content.refresh || content.next || content.approve ||
               content.reject || content.changeAccess || content.reissue);

  // With 99 rows the page is no longer full, which alone turns next off.
  rows.pop_back();
  content = PilotAccessRules::render(false, rows, std::nullopt, "");
  EXPECT_FALSE(content.next);
  EXPECT_FALSE(content.accounts || content.changeAccess);
  EXPECT_EQ(content.detail, "");
}

}  // namespace
}  // namespace norvale
