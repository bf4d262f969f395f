/*
 * Drives the picker with a scripted service and an executor run by hand, so each test decides when
 * replies are handled. The fixture collects the snapshots announced through onChange, though most
 * checks read the current snapshot once the executor is idle. Counting the service's recorded
 * requests shows that an ignored action sent nothing. The last test checks SearchFolderScope by
 * itself, without the fixture.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/account/access/ScriptedCallForTesting.h"
#include "features/home/rules/SearchScopePicker.h"
#include "features/search/values/SearchFailure.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr char kPickerWorkspace[] = "c0ffee00-1234-4abc-9def-0123456789ab";

// Builds a lowercase UUID ending in n padded to twelve digits, so folderID(3) ends in
// 000000000003. The buffer holds its 36 characters and the closing NUL.
std::string folderID(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// A valid reply with ids first to first + count - 1: folders(3, 2, "c2") holds folders 3 and 4 and
// points to another page. Without a cursor it is the last page.
json folders(int first, int count, json cursor = nullptr) {
  json items = json::array();
  for (int n = first; n < first + count; ++n)
    items.push_back({{"kind", "FOLDER"},
                     {"id", folderID(n)},
                     {"label", "フォルダ" + std::to_string(n)},
                     {"secondary_text", "フォルダ"}});
  return {{"items", items}, {"next_cursor", cursor}};
}

class PickerTest : public ::testing::Test {
 protected:
  PickerTest()
      : picker(
            executor, kPickerWorkspace, [this] { return canAct; },
            [this](std::string path, std::string method, std::optional<json> body,
                   std::optional<std::string> key, SearchScopePicker::QueryItems query) {
              // The picker puts its whole request in the body, so no query items are expected.
              EXPECT_TRUE(query.empty());
              return service.call(std::move(path), std::move(method), std::move(body),
                                  std::move(key));
            }) {
    // Copies the snapshot at each announcement, because the picker goes on changing the same
    // object.
    picker.onChange = [this] { shown.push_back(picker.snapshot()); };
  }
  std::string token(std::size_t i) const { return picker.snapshot()["items"][i]["id"]; }

  ManualExecutor executor;
  ScriptedCallForTesting service;
  bool canAct = true;
  // Declared after executor, service and canAct, which it reaches by reference or through the
  // lambdas, so it is destroyed before them.
  SearchScopePicker picker;
  std::vector<json> shown;
};

TEST_F(PickerTest, OpensLoadsAndPicks) {
  service.reply(folders(1, 50, "c1"));
  picker.open();
  ASSERT_FALSE(shown.empty());
  // The executor has not run yet: the loading state is announced inside open itself.
  EXPECT_EQ(shown.back()["loading"], true);
  EXPECT_EQ(shown.back()["message"], "フォルダを探しています…");
  executor.runUntilIdle();
  const json& ready = picker.snapshot();
  EXPECT_EQ(ready["status"], "READY");
  EXPECT_EQ(ready["items"].size(), 50u);
  EXPECT_EQ(ready["message"], "表示中のフォルダから選択してください。");
  EXPECT_EQ(ready["hasNext"], true);
  EXPECT_EQ(ready["page"], 1);
  ASSERT_EQ(service.requests.size(), 1u);
  EXPECT_EQ(service.requests[0].path, "/v1/palette/query");
  // Both objects keep their keys sorted, so equal content gives equal text.
  EXPECT_EQ(service.requests[0].body->dump(), json({{"workspace_id", kPickerWorkspace},
                                                    {"query", ""},
                                                    {"kinds", {"FOLDER"}},
                                                    {"cursor", nullptr},
                                                    {"limit", 50}})
                                                  .dump());
  EXPECT_FALSE(service.requests[0].key);
  // Index 2 is the third item, and the ids start at 1, so folder 3 is expected.
  const auto chosen = picker.result(token(2));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->folderID(), folderID(3));
  EXPECT_EQ(chosen->label(), "フォルダ3");
  EXPECT_FALSE(picker.result(folderID(3)));  // ids are never tokens
}

TEST_F(PickerTest, PagesForwardAndBackWithStoredCursors) {
  service.reply(folders(1, 2, "c1"));
  service.reply(folders(3, 2, "c2"));
  service.reply(folders(5, 1));
  // Serves the step back to page 2, which is fetched again and not kept from the first visit.
  service.reply(folders(3, 2, "c2"));
  picker.open();
  executor.runUntilIdle();
  const std::string firstPageToken = token(0);
  picker.page("PREVIOUS");  // nothing before page 1
  picker.page("NEXT");
  executor.runUntilIdle();
  picker.page("NEXT");
  executor.runUntilIdle();
  EXPECT_EQ(picker.snapshot()["page"], 3);
  picker.page("NEXT");  // no next cursor
  EXPECT_EQ(service.requests.size(), 3u);
  picker.page("PREVIOUS");
  executor.runUntilIdle();
  ASSERT_EQ(service.requests.size(), 4u);
  // "c1" is the cursor that fetched page 2 the first time; "c2" would lead to page 3.
  EXPECT_EQ(service.requests[3].body->at("cursor"), "c1");
  EXPECT_EQ(picker.snapshot()["page"], 2);
  EXPECT_EQ(picker.snapshot()["hasPrevious"], true);
  // Leaving page 1 emptied the token map, so its tokens no longer resolve.
  EXPECT_FALSE(picker.result(firstPageToken));
}

TEST_F(PickerTest, BadRepliesAndRefusalsEndInError) {
  // One more than the 50 items a page may hold.
  json tooMany = folders(1, 51);
  json notFolder = folders(1, 1);
  notFolder["items"][0]["kind"] = "MEETING";
  json secondary = folders(1, 1);
  secondary["items"][0]["secondary_text"] = "ノート";
  json upper = folders(1, 1);
  // A UUID in capitals is refused; only the letter case sets this row apart from a usable id.
  upper["items"][0]["id"] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  json twice = folders(1, 1);
  twice["items"].push_back(twice["items"][0]);
  json longLabel = folders(1, 1);
  // One character over the longest label, 500.
  longLabel["items"][0]["label"] = std::string(501, 'x');
  const char* generic = "フォルダを確認できませんでした。もう一度お試しください。";
  // Either reply is set and delivered, or it is empty and the service fails with error.
  struct Case {
    std::optional<json> reply;
    std::exception_ptr error;
    const char* message;
  };
  const Case cases[] = {
      {tooMany, nullptr, generic},
      {notFolder, nullptr, generic},
      {secondary, nullptr, generic},
      {upper, nullptr, generic},
      {twice, nullptr, generic},
      {longLabel, nullptr, generic},
      {folders(1, 1, ""), nullptr, generic},
      {std::nullopt, std::make_exception_ptr(HTTPFailure(429)),
       "検索が混み合っています。少し待って再試行してください。"},
      {std::nullopt, std::make_exception_ptr(HTTPFailure(413)),
       "フォルダの件数が対応上限を超えています。現在は候補を取得できません。"},
      {std::nullopt, std::make_exception_ptr(std::runtime_error("reset")), generic},
  };
  for (const Case& c : cases) {
    if (c.reply) {
      service.reply(*c.reply);
    } else {
      service.fail(c.error);
    }
    // The same picker serves all rows; open closes it first, so nothing carries over from the row
    // before.
    picker.open();
    executor.runUntilIdle();
    EXPECT_EQ(picker.snapshot()["status"], "ERROR") << (c.reply ? c.reply->dump() : "");
    EXPECT_EQ(picker.snapshot()["message"], c.message);
    EXPECT_TRUE(picker.snapshot()["items"].empty());
    EXPECT_EQ(picker.snapshot()["page"], 1);
    const std::size_t sent = service.requests.size();
    // The state is ERROR, not READY, so paging is ignored and no request goes out.
    picker.page("NEXT");
    EXPECT_EQ(service.requests.size(), sent);
  }
  // The panel is still open after the last error, so a search alone recovers it. An empty list is
  // a good reply with its own message, not a failure.
  service.reply(folders(1, 0));
  picker.search("予算");
  executor.runUntilIdle();
  EXPECT_EQ(picker.snapshot()["status"], "READY");
  EXPECT_EQ(picker.snapshot()["message"], "閲覧できるフォルダが見つかりません。");
}

TEST_F(PickerTest, SupersededAndIgnoredQueries) {
  // Keeps the opening request pending, so the next search can overtake it.
  service.hold();
  picker.open();
  executor.runUntilIdle();
  // No token resolves while the page is loading.
  EXPECT_FALSE(picker.result("anything"));
  service.reply(folders(7, 1));
  picker.search("新しい");
  executor.runUntilIdle();
  service.release(folders(1, 3));  // the abandoned first query
  executor.runUntilIdle();
  // The one item is folder 7 from the newer search; the three of the late reply were dropped.
  EXPECT_EQ(picker.snapshot()["items"].size(), 1u);
  EXPECT_EQ(picker.snapshot()["query"], "新しい");

  std::string tooLong;
  // 201 scalars, one over the limit, so the search is ignored and the earlier query stays.
  for (int i = 0; i < 201; ++i) tooLong += "あ";
  picker.search(tooLong);
  EXPECT_EQ(service.requests.size(), 2u);
  EXPECT_EQ(picker.snapshot()["query"], "新しい");

  picker.clearResults();
  EXPECT_EQ(picker.snapshot()["open"], true);
  EXPECT_EQ(picker.snapshot()["status"], "IDLE");
  EXPECT_TRUE(picker.snapshot()["items"].empty());

  canAct = false;
  // Permission is asked for at each action, so withdrawing it stops the search although the panel
  // is still open.
  picker.search("x");
  EXPECT_EQ(service.requests.size(), 2u);
  canAct = true;
  picker.invalidate();
  EXPECT_EQ(picker.snapshot(), SearchScopePicker::empty());
  // canAct is true again here, so it is the invalidated picker itself that refuses to open.
  picker.open();
  EXPECT_EQ(service.requests.size(), 2u);
}

TEST(SearchFolderScope, FolderScopesAndProjection) {
  const auto folder = SearchFolderScope::folder(folderID(1), "企画");
  EXPECT_EQ(folder.wire(), (json{{"kind", "FOLDER"}, {"ids", {folderID(1)}}}));
  EXPECT_EQ(folder.projection(true), (json{{"kind", "FOLDER"}, {"label", "企画"}}));
  // Passing false blanks the label but still tells which kind of scope it is.
  EXPECT_EQ(folder.projection(false), (json{{"kind", "FOLDER"}, {"label", ""}}));
  EXPECT_EQ(SearchFolderScope::workspace().projection(true),
            (json{{"kind", "WORKSPACE"}, {"label", ""}}));
  EXPECT_THROW(SearchFolderScope::folder("0F8FAD5B-D9CB-469F-A165-70867728950E", "企画"),
               SearchFailure);
  EXPECT_THROW(SearchFolderScope::folder(folderID(1), ""), SearchFailure);
  // The length is given because a string made from the literal alone would end at the NUL and be
  // just "a".
  EXPECT_THROW(SearchFolderScope::folder(folderID(1), std::string("a\0b", 3)), SearchFailure);
  // The two sides of the label limit: 500 passes, 501 does not.
  EXPECT_TRUE(SearchFolderScope::validLabel(std::string(500, 'x')));
  EXPECT_FALSE(SearchFolderScope::validLabel(std::string(501, 'x')));
}

}  // namespace
}  // namespace norvale
