/*
 * Tests the catalogue requests, the strict reply reader, the cursor reader and the failure
 * sentence without any network. The page builders return a reply that decode accepts, and a case
 * hands them a function that spoils or varies part of it, so a refusal can be traced to that
 * change. Both tables run in a loop that compares the outcome with the expected flag and names the
 * case when they differ.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "features/folders/navigation/FolderNavigationHTTP.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using nlohmann::json;
using CatalogRequest = FolderNavigationHTTP::Request;
using Scope = FolderNavigationHTTP::Scope;

// The ids are lower-case and canonical, as the UUID check demands. kOther serves as a second root
// folder, and also as the wrong parent or the wrong space in the refused cases.
constexpr char kCatalogWorkspace[] = "00000000-0000-4000-8000-00000000b001";
constexpr char kSpace[] = "00000000-0000-4000-8000-00000000d001";
constexpr char kRoot[] = "00000000-0000-4000-8000-00000000e001";
constexpr char kOther[] = "00000000-0000-4000-8000-00000000e002";

// Passing nullptr as `parent` gives JSON null and so a top-level folder. The space defaults to the
// one spaceNode describes, which keeps the item consistent with its page.
json folder(const std::string& id, json parent, json space = kSpace) {
  return {{"id", id},       {"kind", "FOLDER"},    {"name", "議事録"},
          {"version", 3},   {"parent_id", parent}, {"space_id", space},
          {"icon", nullptr}};
}

// Parent and space are both null, as the reader demands of a space; the icon is set so that one
// case can read it back.
json spaceNode() {
  return {{"id", kSpace},         {"kind", "SPACE"},     {"name", "個人"}, {"version", 1},
          {"parent_id", nullptr}, {"space_id", nullptr}, {"icon", "📁"}};
}

// Adding 1000 keeps the number at four digits, so the last group has its twelve characters:
// child(1) ends in "0000000f1001". This holds for i from 0 to 8999.
std::string child(int i) {
  return "00000000-0000-4000-8000-0000000f" + std::to_string(1000 + i);
}

// A first page of two folders out of 30, with a cursor to the next page. `change` runs last and
// may replace or erase any member. The braces around the items make a JSON array, because their
// elements are objects and not key and value pairs.
json rootsPage(const std::function<void(json&)>& change = {}) {
  json page = {{"scope", "ROOTS"},
               {"scope_container", spaceNode()},
               {"items", {folder(kRoot, nullptr), folder(kOther, nullptr)}},
               {"visible_count", 30},
               {"previous_cursor", nullptr},
               {"next_cursor", "c1.2.ab_C-9"}};
  if (change) change(page);
  return page;
}

// A complete children page: the count equals the number of items and both cursors are null. Its
// container is kRoot, which the request must name as its parent.
json childrenPage(const std::function<void(json&)>& change = {}) {
  json page = {{"scope", "CHILDREN"},
               {"scope_container", folder(kRoot, nullptr)},
               {"items", {folder(child(1), kRoot), folder(child(2), kRoot)}},
               {"visible_count", 2},
               {"previous_cursor", nullptr},
               {"next_cursor", nullptr}};
  if (change) change(page);
  return page;
}

// Only the reader's own Failure counts as a refusal, and its kind must be invalidResponse. Another
// exception type escapes and fails the test instead of passing for a refused reply.
bool accepted(const json& reply, const CatalogRequest& request) {
  try {
    FolderNavigationHTTP::decode(reply, request);
    return true;
  } catch (const FolderNavigationHTTP::Failure& failure) {
    EXPECT_EQ(failure.kind(), FolderNavigationHTTP::Failure::Kind::invalidResponse);
    return false;
  }
}

TEST(FolderNavigationHTTP, RendersRequestsAndDerivesPages) {
  // The fields are set in the order of declaration: workspace, scope, parent, cursor, seek. All of
  // them are filled so that the query shows each item and its place.
  const CatalogRequest full{kCatalogWorkspace, Scope::children, kRoot, "c1.2.x", kOther};
  EXPECT_EQ(full.query(),
            (std::vector<std::pair<std::string, std::string>>{{"workspace_id", kCatalogWorkspace},
                                                              {"scope", "CHILDREN"},
                                                              {"limit", "25"},
                                                              {"parent_id", kRoot},
                                                              {"cursor", "c1.2.x"},
                                                              {"seek_id", kOther}}));
  const CatalogRequest roots{kCatalogWorkspace, Scope::roots, std::nullopt, std::nullopt,
                             std::nullopt};
  // Workspace, scope and limit are sent with every request; the other three items are left out
  // when absent, not sent empty.
  EXPECT_EQ(roots.query().size(), 3u);
  // Both derived requests keep the parent and lose the seek: page puts in the new cursor, first
  // has none.
  EXPECT_EQ(full.page("c1.3.y"),
            (CatalogRequest{kCatalogWorkspace, Scope::children, kRoot, "c1.3.y", {}}));
  EXPECT_EQ(full.first(), (CatalogRequest{kCatalogWorkspace, Scope::children, kRoot, {}, {}}));
  EXPECT_EQ(FolderNavigationHTTP::scope("ROOTS"), Scope::roots);
  // Scope names are matched with their case.
  EXPECT_EQ(FolderNavigationHTTP::scope("roots"), std::nullopt);
}

TEST(FolderNavigationHTTP, DecodesOnlyWellFormedConsistentPages) {
  const CatalogRequest roots{kCatalogWorkspace, Scope::roots, {}, {}, {}};
  const CatalogRequest children{kCatalogWorkspace, Scope::children, kRoot, {}, {}};
  const CatalogRequest childrenWithoutParent{kCatalogWorkspace, Scope::children, {}, {}, {}};
  // One folder more than the page limit of 25, all valid and with different ids.
  json many = json::array();
  for (int i = 0; i < 26; ++i) many.push_back(folder(child(i), nullptr));
  struct Case {
    const char* name;
    json reply;
    CatalogRequest request;
    bool accepted;
  };
  // The expected flag comes last. "name 100" and "name 101" sit on either side of the length
  // limit, and "empty icon" shows that an icon may be empty where a name may not. The scope
  // mismatch case sends an unchanged roots page against a children request.
  const Case cases[] = {
      {"roots", rootsPage(), roots, true},
      {"children", childrenPage(), children, true},
      {"empty roots", rootsPage([](json& p) {
         // The next cursor must be cleared as well, since rootsPage sets one and a page without a
         // container may not carry any.
         p["scope_container"] = nullptr, p["items"] = json::array(), p["visible_count"] = 0,
         p["next_cursor"] = nullptr;
       }),
       roots, true},
      {"empty roots with a count", rootsPage([](json& p) {
         // Only the count of 1 contradicts the missing container here.
         p["scope_container"] = nullptr, p["items"] = json::array(), p["visible_count"] = 1,
         p["next_cursor"] = nullptr;
       }),
       roots, false},
      {"empty roots with a cursor", rootsPage([](json& p) {
         // Leaves the next cursor of rootsPage in place, which is what gets this page refused.
         p["scope_container"] = nullptr, p["items"] = json::array(), p["visible_count"] = 0;
       }),
       roots, false},
      {"scope mismatch", rootsPage(), children, false},
      {"roots container a folder",
       rootsPage([](json& p) { p["scope_container"] = folder(kOther, nullptr); }), roots, false},
      {"root item with a parent", rootsPage([](json& p) { p["items"][0]["parent_id"] = kOther; }),
       roots, false},
      {"root item of another space", rootsPage([](json& p) { p["items"][0]["space_id"] = kOther; }),
       roots, false},
      {"children without a request parent", childrenPage(), childrenWithoutParent, false},
      {"children container with a parent",
       childrenPage([](json& p) { p["scope_container"]["parent_id"] = kOther; }), children, false},
      {"child of another parent",
       childrenPage([](json& p) { p["items"][1]["parent_id"] = kOther; }), children, false},
      {"child of another space", childrenPage([](json& p) { p["items"][1]["space_id"] = kOther; }),
       children, false},
      {"count below items", rootsPage([](json& p) { p["visible_count"] = 1; }), roots, false},
      {"count 10001", rootsPage([](json& p) { p["visible_count"] = 10001; }), roots, false},
      {"count 2.5", rootsPage([](json& p) { p["visible_count"] = 2.5; }), roots, false},
      {"count true", rootsPage([](json& p) { p["visible_count"] = true; }), roots, false},
      {"count zero with items", childrenPage([](json& p) { p["visible_count"] = 0; }), children,
       false},
      {"count without items",
       childrenPage([](json& p) { p["items"] = json::array(), p["visible_count"] = 5; }), children,
       false},
      {"duplicate ids", rootsPage([](json& p) { p["items"][1]["id"] = kRoot; }), roots, false},
      {"26 items", rootsPage([&](json& p) {
         // The count stays at 30, above 26, so the refusal comes from the page limit and not from
         // the count.
         p["items"] = many;
         for (json& item : p["items"]) item["parent_id"] = nullptr;
       }),
       roots, false},
      {"extra page key", rootsPage([](json& p) { p["total"] = 1; }), roots, false},
      {"missing cursor key", rootsPage([](json& p) { p.erase("previous_cursor"); }), roots, false},
      {"extra node key", rootsPage([](json& p) { p["items"][0]["owner_id"] = kSpace; }), roots,
       false},
      {"missing icon", rootsPage([](json& p) { p["items"][0].erase("icon"); }), roots, false},
      {"upper-case id",
       rootsPage([](json& p) { p["items"][0]["id"] = "00000000-0000-4000-8000-00000000E001"; }),
       roots, false},
      {"own parent",
       childrenPage([](json& p) { p["items"][0]["parent_id"] = p["items"][0]["id"]; }), children,
       false},
      {"space with a space", rootsPage([](json& p) { p["scope_container"]["space_id"] = kOther; }),
       roots, false},
      {"folder without a space", rootsPage([](json& p) { p["items"][0]["space_id"] = nullptr; }),
       roots, false},
      {"name 100", rootsPage([](json& p) { p["items"][0]["name"] = std::string(100, 'a'); }), roots,
       true},
      {"name 101", rootsPage([](json& p) { p["items"][0]["name"] = std::string(101, 'a'); }), roots,
       false},
      {"blank name", rootsPage([](json& p) { p["items"][0]["name"] = "　　"; }), roots, false},
      {"name with NEL", rootsPage([](json& p) { p["items"][0]["name"] = "a\u0085b"; }), roots,
       false},
      {"name with tab", rootsPage([](json& p) { p["items"][0]["name"] = "a\tb"; }), roots, false},
      {"empty icon", rootsPage([](json& p) { p["items"][0]["icon"] = ""; }), roots, true},
      {"version 0", rootsPage([](json& p) { p["items"][0]["version"] = 0; }), roots, false},
      {"over 8 MiB",
       rootsPage([](json& p) { p["previous_cursor"] = std::string(9 * 1024 * 1024, 'a'); }), roots,
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(accepted(c.reply, c.request), c.accepted) << c.name;

  // Acceptance alone would not show that the values arrive, so one page is read back: the order of
  // the items, the container's icon, the count and the next cursor.
  const FolderNavigationHTTP::Page page = FolderNavigationHTTP::decode(rootsPage(), roots);
  EXPECT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[0].id, kRoot);
  EXPECT_EQ(page.container->icon, "📁");
  EXPECT_EQ(page.count, 30);
  EXPECT_EQ(page.next, "c1.2.ab_C-9");
}

// The two long cases stand around the limit of 4096 bytes: 4092 letters and the 4 bytes of ".b.c"
// make exactly 4096 and pass, 4094 letters make 4098 and fail. JSON null is accepted because it
// means that there is no such page.
TEST(FolderNavigationHTTP, ReadsCursorsOfThreeDottedParts) {
  struct Case {
    json value;
    bool accepted;
  };
  const Case cases[] = {
      {"c1.2.ab_-Z", true},
      {nullptr, true},
      {"c1..x", false},
      {"c1.2", false},
      {"c1.2.3.4", false},
      {"c1.2.x ", false},
      {"", false},
      {1, false},
      {"c1.2.é", false},
      {std::string(4094, 'a') + ".b.c", false},
      {std::string(4092, 'a') + ".b.c", true},
  };
  for (const Case& c : cases) {
    bool ok = true;
    try {
      FolderNavigationHTTP::cursor(&c.value);
    } catch (const FolderNavigationHTTP::Failure&) {
      ok = false;
    }
    // The value is cut to 40 characters so that a failing long case does not fill the log.
    EXPECT_EQ(ok, c.accepted) << c.value.dump().substr(0, 40);
  }
  // A null pointer stands for a missing key and throws, unlike the JSON null in the table.
  EXPECT_THROW(FolderNavigationHTTP::cursor(nullptr), FolderNavigationHTTP::Failure);
}

TEST(FolderNavigationHTTP, WordsAFailedRead) {
  const auto invalid = std::make_exception_ptr(
      FolderNavigationHTTP::Failure(FolderNavigationHTTP::Failure::Kind::invalidResponse));
  EXPECT_EQ(FolderNavigationHTTP::message(invalid, false),
            "フォルダーの読み込みに失敗しました。再試行してください。（確認コード: "
            "CONTAINER_RESPONSE_INVALID）");
  const HTTPFailure cursorInvalid(400, std::string("CURSOR_INVALID"));
  // The suffix is taken from the same failure, so the test fixes how sentence and suffix are
  // joined and not the wording of the suffix.
  EXPECT_EQ(FolderNavigationHTTP::message(std::make_exception_ptr(cursorInvalid), true),
            "一覧が変更されました。先頭から読み直してください。" +
                cursorInvalid.safePresentationSuffix());
  // Without this, an empty suffix would let the comparison above pass while showing no code.
  EXPECT_FALSE(cursorInvalid.safePresentationSuffix().empty());
}

}  // namespace
}  // namespace norvale
