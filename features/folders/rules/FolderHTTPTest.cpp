/*
 * Pins down which folder data is accepted and which is refused: trimmed names, save drafts, folder
 * records, pane rows, page cursors and proof tokens. The larger tests are tables of cases, each
 * with an expected verdict and a text that names the case when it fails. Record cases start from
 * the valid folderRecord and change it through a lambda, while refusesNot turns the exception of a
 * refused read into a bool that can be compared.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderDeletionHTTP.h"
#include "features/folders/rules/FolderHTTP.h"

namespace norvale {
namespace {

TEST(FolderHTTP, TrimsItsOwnWhiteSpaceSet) {
  // A hex escape in a literal runs on while hex digits follow. The space here and the x below end
  // it; a letter from a to f in their place would become part of the escape.
  EXPECT_EQ(FolderHTTP::trim("\xEF\xBB\xBF\xE3\x80\x80 名前\t"), "名前");  // U+FEFF, U+3000
  EXPECT_EQ(FolderHTTP::trim(" a b "), "a b");
  // U+0085 and U+200B are not in the set.
  EXPECT_EQ(FolderHTTP::trim("\xC2\x85x"), "\xC2\x85x");
  EXPECT_EQ(FolderHTTP::trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(FolderHTTP::trim(" \t "), "");
}

// The fields differ in what they allow: the description may hold line breaks and tabs, but a tab
// in the name or a line feed in the icon is refused. Name and icon end at 100, the description at
// 2000.
TEST(FolderHTTP, SaveDraftChecksTheThreeFields) {
  struct Case {
    std::string name, icon, description;
    bool accepted;
  };
  // The NUL case passes a length, because a plain literal would stop at the NUL and give an empty
  // description, which is accepted.
  const Case cases[] = {
      {"名前", "", "", true},
      {"  名前  ", "📁", "一行目\n二行目\r\n\t", true},
      {"   ", "", "", false},
      {std::string(100, 'a'), "", "", true},
      {" " + std::string(100, 'a') + " ", "", "", true},  // the name is trimmed first
      {std::string(101, 'a'), "", "", false},
      {"a\tb", "", "", false},
      {"a", "\n", "", false},
      {"a", "", "\x7F", false},
      {"a", "", "\xC2\x80", false},  // U+0080
      {"a", "", std::string("\0", 1), false},
      {"a", std::string(101, 'i'), "", false},
      {"a", "", std::string(2001, 'd'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderHTTP::saveDraft(c.name, c.icon, c.description), c.accepted)
        << c.name << "|" << c.icon << "|" << c.description;
  }
}

using nlohmann::json;

// The three ids differ, so a value read from the wrong field shows up in a comparison.
constexpr char kFolder[] = "11111111-1111-4111-8111-111111111111";
constexpr char kSpace[] = "22222222-2222-4222-8222-222222222222";
constexpr char kOwner[] = "33333333-3333-4333-8333-333333333333";

// Builds a root folder that managementV3 accepts unchanged, with all eight capability flags. A
// case that is refused after one change is therefore refused because of that change.
json folderRecord() {
  return {{"id", kFolder},
          {"kind", "FOLDER"},
          {"name", "営業"},
          {"version", 3},
          {"member_user_ids", json::array()},
          {"parent_id", nullptr},
          {"space_id", kSpace},
          {"space_kind", nullptr},
          {"icon", nullptr},
          {"description", "説明"},
          {"effective_acl_source_id", kSpace},
          {"owner_id", kOwner},
          {"capabilities",
           {{"can_create_root", false},
            {"can_rename", true},
            {"can_add_meeting", true},
            {"can_remove_meeting", false},
            {"can_create_child", true},
            {"can_move", true},
            {"can_update_metadata", true},
            {"can_delete", true}}}};
}

// Returns true when read finishes and false when it throws FolderConfirmationFailure, whose kind
// must also be responseInvalid. Any other exception passes through and fails the test.
bool refusesNot(const std::function<void()>& read) {
  try {
    read();
    return true;
  } catch (const FolderConfirmationFailure& failure) {
    EXPECT_EQ(failure.kind(), FolderConfirmationFailure::Kind::responseInvalid);
    return false;
  }
}

TEST(FolderHTTP, ManagedRecordsFollowTheProjection) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    ContainerProjection projection;
    bool accepted;
  };
  const auto v3 = ContainerProjection::managementV3;
  const auto v2 = ContainerProjection::managementV2;
  const auto legacy = ContainerProjection::legacy;
  // Leaves 8 - 4 = 4 flags, the set that legacy accepts. Erasing can_delete alone leaves the seven
  // of managementV2, and managementV3 wants all eight.
  const auto fourFlags = [](json& r) {
    for (const char* key : {"can_create_child", "can_move", "can_update_metadata", "can_delete"}) {
      r["capabilities"].erase(key);
    }
  };
  const Case cases[] = {
      {"v3 folder", [](json&) {}, v3, true},
      {"v2 refuses can_delete", [](json&) {}, v2, false},
      {"v2 folder", [](json& r) { r["capabilities"].erase("can_delete"); }, v2, true},
      {"legacy four flags", fourFlags, legacy, true},
      {"legacy seven flags", [](json& r) { r["capabilities"].erase("can_delete"); }, legacy, false},
      {"extra key", [](json& r) { r["extra"] = 1; }, v3, false},
      {"upper-case id", [](json& r) { r["id"] = "11111111-1111-4111-8111-11111111111A"; }, v3,
       false},
      {"blank name", [](json& r) { r["name"] = " \n\u3000"; }, v3, false},
      {"name of 100", [](json& r) { r["name"] = std::string(100, 'n'); }, v3, true},
      {"name of 101", [](json& r) { r["name"] = std::string(101, 'n'); }, v3, false},
      {"version 0", [](json& r) { r["version"] = 0; }, v3, false},
      {"version true", [](json& r) { r["version"] = true; }, v3, false},
      {"flag as 1", [](json& r) { r["capabilities"]["can_rename"] = 1; }, v3, false},
      {"folder without space", [](json& r) { r["space_id"] = nullptr; }, v3, false},
      {"folder is its own parent", [](json& r) { r["parent_id"] = kFolder; }, v3, false},
      {"space_kind lower case", [](json& r) { r["space_kind"] = "private"; }, v3, false},
      {"owner null", [](json& r) { r["owner_id"] = nullptr; }, v3, false},
      {"duplicate member",
       [](json& r) {
         r["member_user_ids"] = json::array({kOwner, kOwner});
       },
       v3, false},
      {"1001 members",
       [](json& r) {
         // The ids are all different, so the duplicate rule cannot be what refuses this list; its
         // length of 1001 is.
         json ids = json::array();
         for (int i = 0; i < 1001; ++i) {
           // 36 characters of UUID text and the closing NUL. For i = 1000 the last group is
           // 000000001000.
           char id[37];
           std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
           ids.push_back(id);
         }
         r["member_user_ids"] = ids;
       },
       v3, false},
      {"deletable space",
       [](json& r) {
         // can_delete stays true from folderRecord, which a space may not have. The accepted space
         // below sets it to false.
         r["kind"] = "SPACE";
         r["space_id"] = nullptr;
         r["space_kind"] = "PRIVATE";
       },
       v3, false},
      {"space",
       [](json& r) {
         r["kind"] = "SPACE";
         r["space_id"] = nullptr;
         r["space_kind"] = "TEAM";
         r["capabilities"]["can_delete"] = false;
       },
       v3, true},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps one case's change out of the next.
    json record = folderRecord();
    c.change(record);
    EXPECT_EQ(refusesNot([&] { FolderHTTP::managed(record, c.projection); }), c.accepted) << c.name;
  }
}

TEST(FolderHTTP, ItemIsTheRowThePaneShows) {
  const json row = FolderHTTP::item(folderRecord(), ContainerProjection::managementV3,
                                    std::string("自分のノート"), false);
  // The parentheses around json{...} are needed: the preprocessor would otherwise split the macro
  // argument at the commas inside the braces. can_add_meeting and can_remove_meeting come out as
  // canAdd and canRemove, and a null parent_id gives the level ROOT.
  EXPECT_EQ(row, (json{{"id", kFolder},
                       {"name", "営業"},
                       {"icon", nullptr},
                       {"description", "説明"},
                       {"version", 3},
                       {"canRename", true},
                       {"canAdd", true},
                       {"canRemove", false},
                       {"hierarchy",
                        {{"level", "ROOT"},
                         {"pathLabel", "自分のノート"},
                         {"pathLoading", false},
                         {"canCreateChild", true},
                         {"canMove", true},
                         {"canUpdateMetadata", true}}}}));
  // A parent makes the row a CHILD. Its canCreateChild is false although the record's
  // can_create_child is true, and a missing path label becomes null.
  json child = folderRecord();
  child["parent_id"] = "44444444-4444-4444-8444-444444444444";
  const json childRow =
      FolderHTTP::item(child, ContainerProjection::managementV3, std::nullopt, true);
  EXPECT_EQ(childRow["hierarchy"]["level"], "CHILD");
  EXPECT_EQ(childRow["hierarchy"]["canCreateChild"], false);
  EXPECT_EQ(childRow["hierarchy"]["pathLabel"], nullptr);
  // The same changes pass FolderHTTP::managed in the table above, so it is item that refuses a
  // space.
  json space = folderRecord();
  space["kind"] = "SPACE";
  space["space_id"] = nullptr;
  space["space_kind"] = "TEAM";
  space["capabilities"]["can_delete"] = false;
  EXPECT_FALSE(refusesNot(
      [&] { FolderHTTP::item(space, ContainerProjection::managementV3, std::nullopt, true); }));
}

TEST(FolderHTTP, CursorsAreAsciiOfOneTo4096Bytes) {
  // A JSON null means that there is no cursor and is accepted. A null pointer stands for an absent
  // key and is refused at the end of this test.
  const json null = nullptr;
  EXPECT_EQ(FolderHTTP::cursor(&null), std::nullopt);
  // Characters with a meaning in URLs come back as they are, neither decoded nor escaped.
  const json plain = "o&n+100%2B#";
  EXPECT_EQ(FolderHTTP::cursor(&plain), "o&n+100%2B#");
  const json longest = std::string(4096, 'c');
  EXPECT_TRUE(FolderHTTP::cursor(&longest).has_value());
  for (const json& bad : {json(std::string(4097, 'c')), json(""), json("カーソル"),
                          json(std::string("a\0b", 3)), json(1)}) {
    EXPECT_FALSE(refusesNot([&] { FolderHTTP::cursor(&bad); })) << bad.dump();
  }
  EXPECT_FALSE(refusesNot([&] { FolderHTTP::cursor(nullptr); }));  // absent
}

// Builds a token of four parts joined by dots, with the lengths of the last two chosen by the
// caller.
std::string token(std::string_view tag, std::size_t middle, std::size_t last) {
  return std::string(tag) + ".0123456789abcdef." + std::string(middle, 'M') + "." +
         std::string(last, 'L');
}

TEST(FolderHTTP, ProofTokensHaveTheirTagAndExactParts) {
  struct Case {
    std::string token;
    std::string_view tag;
    bool accepted;
  };
  // The other parts take 65 bytes with the tag dl1, which leaves 1983 for the middle. One more
  // byte makes 2049 and is refused.
  const std::size_t fits = 2048 - (3 + 1 + 16 + 1 + 1 + 43);  // the middle of a 2048-byte token
  const Case cases[] = {
      {token("v1", 8, 43), "v1", true},
      {token("dl1", 8, 43), "dl1", true},
      {token("dl1", 8, 43), "v1", false},
      {token("v1", 8, 42), "v1", false},
      {token("v1", 8, 44), "v1", false},
      {token("v1", 0, 43), "v1", false},
      {token("dl1", fits, 43), "dl1", true},
      {token("dl1", fits + 1, 43), "dl1", false},
      {"v1.0123456789ABCDEF.mm." + std::string(43, 'L'), "v1", false},
      {"v1.0123456789abcdef.m+m." + std::string(43, 'L'), "v1", false},
  };
  // Checks the helper's own sum, so that the two boundary cases really sit at 2048 and 2049 bytes.
  EXPECT_EQ(token("dl1", fits, 43).size(), 2048u);
  for (const Case& c : cases) {
    EXPECT_EQ(FolderDeletionHTTP::tokenForm(c.token, c.tag), c.accepted)
        << c.token.substr(0, 40) << " (" << c.token.size() << " bytes)";
  }
}

}  // namespace
}  // namespace norvale
