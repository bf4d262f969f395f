#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "features/notes/editor/rules/EditDocument.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr char kEdit[] = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

json operations(std::size_t count) {
  json list = json::array();
  for (std::size_t index = 0; index < count; ++index)
    list.push_back({{"type", "UPDATE"}, {"index", index}});
  return list;
}

json edit() {
  return {{"edit_id", kEdit},
          {"local_revision", 7},
          {"request",
           {{"base_revision", 3}, {"base_order_version", 2}, {"block_operations", operations(1)}}}};
}

TEST(EditDocument, ReadsAWellFormedEdit) {
  auto document = EditDocument::read(edit());
  ASSERT_TRUE(document);
  EXPECT_EQ(document->editID, kEdit);
  EXPECT_EQ(document->localRevision, 7);
  EXPECT_EQ(document->request, edit()["request"]);
  json largest = edit();
  largest["request"]["block_operations"] = operations(500);
  EXPECT_TRUE(EditDocument::read(largest));
}

TEST(EditDocument, RefusesEveryOtherShape) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  const Case cases[] = {
      {"a fourth key", [](json& d) { d["extra"] = 1; }},
      {"no edit id", [](json& d) { d.erase("edit_id"); }},
      {"upper-case edit id",
       [](json& d) { d["edit_id"] = "1B4E28BA-2FA1-41D2-883F-0016D3CCA427"; }},
      {"edit id not a UUID", [](json& d) { d["edit_id"] = "edit-1"; }},
      {"local revision as text", [](json& d) { d["local_revision"] = "7"; }},
      {"negative local revision", [](json& d) { d["local_revision"] = -1; }},
      {"fractional local revision", [](json& d) { d["local_revision"] = 7.5; }},
      {"boolean local revision", [](json& d) { d["local_revision"] = true; }},
      {"local revision beyond 2^53 - 1", [](json& d) { d["local_revision"] = 9007199254740992LL; }},
      {"request not an object", [](json& d) { d["request"] = json::array(); }},
      {"request with a fourth key", [](json& d) { d["request"]["note"] = json::object(); }},
      {"no base revision", [](json& d) { d["request"].erase("base_revision"); }},
      {"base order version as text", [](json& d) { d["request"]["base_order_version"] = "2"; }},
      {"no block operations", [](json& d) { d["request"].erase("block_operations"); }},
      {"empty block operations", [](json& d) { d["request"]["block_operations"] = json::array(); }},
      {"501 block operations", [](json& d) { d["request"]["block_operations"] = operations(501); }},
      {"an operation that is not an object",
       [](json& d) { d["request"]["block_operations"].push_back("DELETE"); }},
      {"block operations as an object",
       [](json& d) { d["request"]["block_operations"] = json::object(); }},
  };
  for (const auto& c : cases) {
    json document = edit();
    c.change(document);
    EXPECT_FALSE(EditDocument::read(document)) << c.name;
  }
  EXPECT_FALSE(EditDocument::read(json::array()));
  EXPECT_FALSE(EditDocument::read(json("edit")));
}

}  // namespace
}  // namespace norvale
