/*
 * Checks which service replies are accepted for editing and which failure kind the others raise. A
 * valid user reply is the starting point; the curated one and the table's cases are made by
 * changing it, and failureOf turns the outcome into a value that can be compared.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "features/summaries/templates-editor/TemplateItem.h"

namespace norvale {
namespace template_item_test {

using nlohmann::json;
using Kind = TemplateDraftFailure::Kind;

constexpr const char* kActor = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kItem = "16fd2706-8baf-433b-82eb-8c7fada847da";

// The contents come from savedContents(), so the reply follows the draft fields' own output form;
// saved_version is 0, the lowest value parse accepts, beside version 3.
json userTemplate() {
  const TemplateDraftFields fields{"週次定例",
                                   "",
                                   "note",
                                   "TEAM",
                                   {"AUTO", {}},
                                   "進捗確認",
                                   {{"a0000000-0000-4000-8000-000000000001", "決定事項", "列挙"}}};
  return json{{"id", kItem},
              {"version", 3},
              {"owner_id", kActor},
              {"origin", "USER"},
              {"contents", fields.savedContents()},
              {"saved", true},
              {"can_edit", true},
              {"saved_version", 0}};
}

// Works on its own copy and changes owner and edit right along with the origin, since a reply with
// only the origin changed would be refused.
json curated(json reply) {
  reply["origin"] = "CURATED";
  reply["owner_id"] = nullptr;
  reply["can_edit"] = false;
  reply["contents"]["sharing"] = "WORKSPACE";
  return reply;
}

// No value means parse accepted the reply. Only TemplateDraftFailure is caught, so another
// exception, say from the JSON library, fails the test instead of passing for a refusal.
std::optional<Kind> failureOf(const json& reply) {
  try {
    TemplateItem::parse(reply, kActor);
  } catch (const TemplateDraftFailure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

TEST(TemplateItemTest, ReadsOnlyTemplatesTheUserMayEditOrCopy) {
  const TemplateItem item = TemplateItem::parse(userTemplate(), kActor);
  EXPECT_EQ(item.id, kItem);
  EXPECT_EQ(item.version, 3);
  EXPECT_TRUE(item.editable);
  EXPECT_EQ(item.fields.name, "週次定例");

  const TemplateItem copyable = TemplateItem::parse(curated(userTemplate()), kActor);
  EXPECT_FALSE(copyable.editable);
  // curated() set WORKSPACE, so PRIVATE here shows the replacement made by parse.
  EXPECT_EQ(copyable.fields.savedContents()["sharing"], "PRIVATE");

  struct Case {
    const char* label;
    std::function<void(json&)> change;
    std::optional<Kind> failure;
  };
  const std::vector<Case> cases{
      {"with a generation mode", [](json& r) { r["generation_mode"] = "ADAPTIVE"; }, std::nullopt},
      {"another generation mode", [](json& r) { r["generation_mode"] = "FREE"; }, Kind::invalid},
      {"one key more", [](json& r) { r["extra"] = 1; }, Kind::invalid},
      {"one key less", [](json& r) { r.erase("saved_version"); }, Kind::invalid},
      {"upper-case id", [](json& r) { r["id"] = "16FD2706-8BAF-433B-82EB-8C7FADA847DA"; },
       Kind::invalid},
      {"version 0", [](json& r) { r["version"] = 0; }, Kind::invalid},
      {"saved as 1", [](json& r) { r["saved"] = 1; }, Kind::invalid},
      {"contents with a field error", [](json& r) { r["contents"]["name"] = ""; }, Kind::invalid},
      {"another actor's", [](json& r) { r["owner_id"] = kItem; }, Kind::unavailable},
      {"the user's, not editable", [](json& r) { r["can_edit"] = false; }, Kind::unavailable},
      {"the user's, shared", [](json& r) { r["contents"]["sharing"] = "WORKSPACE"; },
       Kind::unavailable},
      {"curated but editable",
       [](json& r) {
         // Starts from a curated reply that would pass, so can_edit alone causes the refusal.
         r = curated(r);
         r["can_edit"] = true;
       },
       Kind::unavailable},
      {"unknown origin", [](json& r) { r["origin"] = "SYSTEM"; }, Kind::unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh reply for each case keeps one change from reaching the next.
    json reply = userTemplate();
    c.change(reply);
    EXPECT_EQ(failureOf(reply), c.failure);
  }
}

}  // namespace template_item_test
}  // namespace norvale
