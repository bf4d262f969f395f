/*
 * Checks which template objects are accepted, how an accepted one is projected, and how strict the
 * field readers are. The format test is a table: a builder makes a valid curated or user object, a
 * small function changes it, and the loop parses the result and compares the outcome with the
 * expected one. Most changes touch a single rule, so the valid baselines must stay valid or
 * refusals would prove nothing. The other two tests look at parsed values and at the readers
 * directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/summaries/rules/SummaryTemplateFailure.h"
#include "features/summaries/rules/SummaryTemplateItem.h"

namespace norvale {
namespace {

using nlohmann::json;

const char kTemplateID[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
const char kActor[] = "9b2c7f1e-5a4d-4c3b-8e2f-1a0b9c8d7e6f";
// Canonical like `kActor`, so a template owned by this id is refused for the mismatch and not for
// its format.
const char kOtherUser[] = "11111111-2222-4333-8444-555555555555";

// Repeats a whole unit, which may take several bytes: 100 copies of "議" are 300 bytes of UTF-8 but
// 100 scalars.
std::string repeat(const std::string& unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// The defaults give a valid section; the limit and budget cases pass their own texts to control
// the lengths.
json section(const std::string& id, const std::string& title = "議題",
             const std::string& instruction = "決定事項をまとめる") {
  return {{"id", id}, {"title", title}, {"instruction", instruction}};
}

// The valid baseline with the eight required keys and no `generation_mode`. It is built anew on
// each call, so a change made for one case does not reach the next.
json curatedTemplate() {
  return {{"id", kTemplateID},
          {"version", 3},
          {"owner_id", nullptr},
          {"origin", "CURATED"},
          {"saved", false},
          {"can_edit", false},
          {"saved_version", 0},
          {"contents",
           {{"name", "定例会議"},
            {"description", "週次の定例"},
            {"icon", "calendar"},
            {"category", "TEAM"},
            {"model_policy", {{"mode", "AUTO"}, {"model_id", nullptr}}},
            {"sharing", "WORKSPACE"},
            {"kind", "TEMPLATE"},
            {"target", "SINGLE"},
            {"structure",
             {{"meeting_context", "毎週の定例会議"},
              {"sections", json::array({section("aaaaaaaa-0000-4000-8000-000000000001")})}}}}}};
}

// Moves the baseline to the USER rule. All four changes are needed together: with the owner, edit
// right or sharing left as curated, `parse` would refuse the object.
json userTemplate() {
  json object = curatedTemplate();
  object["origin"] = "USER";
  object["owner_id"] = kActor;
  object["can_edit"] = true;
  object["contents"]["sharing"] = "PRIVATE";
  return object;
}

// Makes distinct ids by printing i + 1 as 12 hex digits, so the 30th ends in 00000000001e.
// One-character texts keep the budget low: 31 sections cost 31 × 8 = 248 plus the 7 scalars of the
// context, so a refusal comes from the count.
json sections(std::size_t count) {
  json list = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    char id[40];
    // The prefix has 24 characters and the number 12, so 36 and the terminator fit into the 40
    // bytes.
    std::snprintf(id, sizeof id, "aaaaaaaa-0000-4000-8000-%012zx", i + 1);
    list.push_back(section(id, "t", "i"));
  }
  return list;
}

// `object` is a function, so the JSON is built when the loop reaches the case. `actor` defaults to
// the owner used by `userTemplate`; a case without a signed-in account passes `std::nullopt`.
struct TemplateCase {
  const char* name;
  std::function<json()> object;
  bool accepted;
  std::optional<std::string> actor = std::string(kActor);
};

// Takes the object by value, so the change works on a private copy that is then returned.
json with(json object, const std::function<void(json&)>& change) {
  change(object);
  return object;
}

// Captures the change by value because the returned function runs later, after the argument is
// gone.
std::function<json()> curated(std::function<void(json&)> change) {
  return [change] { return with(curatedTemplate(), change); };
}
std::function<json()> user(std::function<void(json&)> change) {
  return [change] { return with(userTemplate(), change); };
}
// Leaves the baseline as built, for cases that test it unchanged or vary just the actor.
void none(json&) {}

// Limits come in pairs on both sides of the edge, such as 30 and 31 sections, so that a bound
// shifted by one fails a case.
TEST(SummaryTemplateItem, AcceptsExactlyTheTemplateFormat) {
  const std::vector<TemplateCase> cases = {
      {"curated as given", curated(none), true},
      {"user template of the actor", user(none), true},
      {"upper-case id", curated([](json& o) { o["id"] = "3F2504E0-4F89-41D3-9A0C-0305E82C3301"; }),
       false},
      {"id in braces", curated([](json& o) { o["id"] = "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}"; }),
       false},
      {"version 0", curated([](json& o) { o["version"] = 0; }), false},
      {"version 1", curated([](json& o) { o["version"] = 1; }), true},
      {"version 2^53", curated([](json& o) { o["version"] = 9007199254740992LL; }), false},
      {"version true", curated([](json& o) { o["version"] = true; }), false},
      {"saved_version 0", curated([](json& o) { o["saved_version"] = 0; }), true},
      {"saved_version -1", curated([](json& o) { o["saved_version"] = -1; }), false},
      {"saved as 1", curated([](json& o) { o["saved"] = 1; }), false},
      {"extra key", curated([](json& o) { o["extra"] = 1; }), false},
      {"missing key", curated([](json& o) { o.erase("saved"); }), false},
      {"generation_mode ADAPTIVE", curated([](json& o) { o["generation_mode"] = "ADAPTIVE"; }),
       true},
      {"generation_mode null", curated([](json& o) { o["generation_mode"] = nullptr; }), false},
      {"generation_mode lower case", curated([](json& o) { o["generation_mode"] = "adaptive"; }),
       false},
      {"empty description", curated([](json& o) { o["contents"]["description"] = ""; }), true},
      {"blank description", curated([](json& o) { o["contents"]["description"] = "   "; }), true},
      {"blank name", curated([](json& o) { o["contents"]["name"] = " \u3000\n"; }), false},
      {"name of 100 Japanese characters",
       curated([](json& o) { o["contents"]["name"] = repeat("議", 100); }), true},
      {"name of 101 Japanese characters",
       curated([](json& o) { o["contents"]["name"] = repeat("議", 101); }), false},
      {"NUL in the name", curated([](json& o) { o["contents"]["name"] = std::string("a\0b", 3); }),
       false},
      {"NUL in the description",
       curated([](json& o) { o["contents"]["description"] = std::string("\0", 1); }), false},
      {"NUL in a section title", curated([](json& o) {
         // The explicit length 2 keeps the NUL; built from the bare literal, the string would end
         // at "t" and be valid.
         o["contents"]["structure"]["sections"][0]["title"] = std::string("t\0", 2);
       }),
       false},
      {"blank icon", curated([](json& o) { o["contents"]["icon"] = " "; }), false},
      {"unknown category", curated([](json& o) { o["contents"]["category"] = "SALES"; }), false},
      {"each category", curated([](json& o) { o["contents"]["category"] = "VC"; }), true},
      {"kind RECIPE", curated([](json& o) { o["contents"]["kind"] = "RECIPE"; }), false},
      {"target MULTI", curated([](json& o) { o["contents"]["target"] = "MULTI"; }), false},
      {"sharing PUBLIC", curated([](json& o) { o["contents"]["sharing"] = "PUBLIC"; }), false},
      {"manual model", curated([](json& o) {
         // The JSON library reads a braced list of pairs that start with a string as an object, so
         // this replaces the whole policy.
         o["contents"]["model_policy"] = {{"mode", "MANUAL"}, {"model_id", "gpt-x"}};
       }),
       true},
      {"AUTO with a model", curated([](json& o) {
         // Mode and id are each valid alone; the pairing is what gets refused.
         o["contents"]["model_policy"] = {{"mode", "AUTO"}, {"model_id", "gpt-x"}};
       }),
       false},
      {"MANUAL without a model", curated([](json& o) {
         // The reverse mismatch: JSON null is the AUTO form, and MANUAL needs a string.
         o["contents"]["model_policy"] = {{"mode", "MANUAL"}, {"model_id", nullptr}};
       }),
       false},
      {"model policy with a third key",
       curated([](json& o) { o["contents"]["model_policy"]["extra"] = true; }), false},
      {"30 sections",
       curated([](json& o) { o["contents"]["structure"]["sections"] = sections(30); }), true},
      {"31 sections",
       curated([](json& o) { o["contents"]["structure"]["sections"] = sections(31); }), false},
      {"no section", curated([](json& o) { o["contents"]["structure"]["sections"] = sections(0); }),
       false},
      {"duplicate section ids", curated([](json& o) {
         // Copies the first section whole, so the texts are valid, the count is 2, and the
         // repeated id is the sole reason for refusal.
         auto& list = o["contents"]["structure"]["sections"];
         list.push_back(list[0]);
       }),
       false},
      {"section with an upper-case id", curated([](json& o) {
         // Section ids go through the same `uuid` reader as the template's own id, so the
         // lower-case rule holds for them too.
         o["contents"]["structure"]["sections"][0]["id"] = "AAAAAAAA-0000-4000-8000-000000000001";
       }),
       false},
      {"section with a blank instruction",
       curated([](json& o) { o["contents"]["structure"]["sections"][0]["instruction"] = "\t"; }),
       false},
      {"budget 10008", curated([](json& o) {
         // 10000 + 1 + 1 + 6 = 10008. The context sits exactly at its own limit, which is
         // inclusive.
         o["contents"]["structure"] = {
             {"meeting_context", repeat("x", 10000)},
             {"sections",
              json::array({section("aaaaaaaa-0000-4000-8000-000000000001", "t", "i")})}};
       }),
       true},
      {"meeting context of 10001",
       curated([](json& o) { o["contents"]["structure"]["meeting_context"] = repeat("x", 10001); }),
       false},
      // 10000 + 4 × (100 + 2000 + 6) = 18424; with a fifth section whose title
      // is 1 and instruction n: 18424 + 7 + n. n = 1569 gives 20000.
      {"budget 20000", curated([](json& o) {
         json list = json::array();
         // Four sections with title and instruction at their own limits; no single text is too
         // long, so just the sum decides this case.
         for (int i = 0; i < 4; ++i) {
           char id[40];
           std::snprintf(id, sizeof id, "aaaaaaaa-0000-4000-8000-%012d", i + 1);
           list.push_back(section(id, repeat("t", 100), repeat("i", 2000)));
         }
         // The id ends in 9 to stay distinct from the four above, which end in 1 to 4.
         list.push_back(section("aaaaaaaa-0000-4000-8000-000000000009", "t", repeat("i", 1569)));
         o["contents"]["structure"] = {{"meeting_context", repeat("x", 10000)}, {"sections", list}};
       }),
       true},
      {"budget 20001", curated([](json& o) {
         json list = json::array();
         for (int i = 0; i < 4; ++i) {
           char id[40];
           std::snprintf(id, sizeof id, "aaaaaaaa-0000-4000-8000-%012d", i + 1);
           list.push_back(section(id, repeat("t", 100), repeat("i", 2000)));
         }
         // One scalar more than in the case before: 18424 + 1 + 1570 + 6 = 20001. The instruction
         // is still below its own limit of 2000, so the budget alone refuses it.
         list.push_back(section("aaaaaaaa-0000-4000-8000-000000000009", "t", repeat("i", 1570)));
         o["contents"]["structure"] = {{"meeting_context", repeat("x", 10000)}, {"sections", list}};
       }),
       false},
      {"structure with an extra key",
       curated([](json& o) { o["contents"]["structure"]["extra"] = 1; }), false},
      {"curated and editable", curated([](json& o) { o["can_edit"] = true; }), false},
      {"curated with an owner", curated([](json& o) { o["owner_id"] = kActor; }), false},
      {"user template shared with the workspace",
       user([](json& o) { o["contents"]["sharing"] = "WORKSPACE"; }), false},
      {"another user's template", user([](json& o) { o["owner_id"] = kOtherUser; }), false},
      {"user template not editable", user([](json& o) { o["can_edit"] = false; }), false},
      {"user template without an actor", user(none), false, std::nullopt},
      {"curated template without an actor", curated(none), true, std::nullopt},
      {"other origin", curated([](json& o) { o["origin"] = "SYSTEM"; }), false},
  };
  for (const auto& c : cases) {
    // Adds the case name to failures reported in this pass of the loop, which otherwise would all
    // point to the same lines.
    SCOPED_TRACE(c.name);
    json object = c.object();
    if (c.accepted) {
      EXPECT_NO_THROW(SummaryTemplateItem::parse(object, c.actor));
    } else {
      // A catch block instead of a plain throw assertion, so that the kind can be checked as well.
      // An exception of another type, such as one from the JSON library, is not caught here and
      // fails the test.
      try {
        SummaryTemplateItem::parse(object, c.actor);
        // Reached when `parse` returns although a refusal was expected; it records the failure
        // without ending the loop.
        ADD_FAILURE() << "accepted";
      } catch (const SummaryTemplateFailure& failure) {
        EXPECT_EQ(failure.kind(), SummaryTemplateFailure::Kind::invalid);
      }
    }
  }
}

TEST(SummaryTemplateItem, KeepsTextsAsReceivedAndProjectsThem) {
  json object = curatedTemplate();
  // Outer blanks and markup must survive: the nonblank rule looks at the text but does not trim or
  // escape it.
  object["contents"]["name"] = "  <b>定例</b>  ";
  auto item = SummaryTemplateItem::parse(object, std::nullopt);
  // The extra parentheses keep the commas inside the braces from being taken as macro argument
  // separators.
  EXPECT_EQ(item.choice, (SummaryTemplateChoice{kTemplateID, 3, "  <b>定例</b>  "}));
  EXPECT_EQ(item.generationMode, "STRUCTURED");
  EXPECT_EQ(item.savedVersion, 0);
  // Comparing the whole object also proves that the plain row has no further keys such as "origin"
  // or "canCopy".
  EXPECT_EQ(item.metadata(false), json({{"id", kTemplateID},
                                        {"version", 3},
                                        {"name", "  <b>定例</b>  "},
                                        {"description", "週次の定例"},
                                        {"category", "TEAM"}}));
  auto modern = item.metadata(true);
  EXPECT_EQ(modern["canCopy"], true);
  EXPECT_EQ(modern["origin"], "CURATED");
  EXPECT_EQ(modern["canEdit"], false);
  EXPECT_EQ(modern["saved"], false);
  auto pane = item.detail(false);
  EXPECT_EQ(pane["meetingContext"], "毎週の定例会議");
  // Compared with the input array, so ids, texts and order must all come through unchanged.
  EXPECT_EQ(pane["sections"], object["contents"]["structure"]["sections"]);
  EXPECT_EQ(pane["generationMode"], "STRUCTURED");
  EXPECT_FALSE(pane.contains("canCopy"));
  EXPECT_EQ(item.detail(true)["canCopy"], true);

  // Adding the ninth key to the same object switches to the other accepted key set, and the given
  // mode replaces the default.
  object["generation_mode"] = "ADAPTIVE";
  EXPECT_EQ(SummaryTemplateItem::parse(object, std::nullopt).generationMode, "ADAPTIVE");
}

// Covers values that a loose conversion would let through, such as true for 1 or 1 for true.
TEST(SummaryTemplateItem, ReadersRefuseLookAlikes) {
  const json one = 1;
  const json truth = true;
  const json fraction = 1.5;
  const json whole = 2.0;
  // The rule goes by value and not by notation: 2.0 is a whole number and reads as 2, while 1.5 is
  // refused.
  EXPECT_EQ(SummaryTemplateItem::integer(&whole, 1), 2);
  EXPECT_FALSE(SummaryTemplateItem::integer(&fraction, 1));
  // The minimum is 0 here, so true is refused for its type and not for being too small.
  EXPECT_FALSE(SummaryTemplateItem::integer(&truth, 0));
  EXPECT_FALSE(SummaryTemplateItem::integer(nullptr, 0));
  EXPECT_FALSE(SummaryTemplateItem::boolean(&one));
  EXPECT_EQ(SummaryTemplateItem::boolean(&truth), true);
  const json upper = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  EXPECT_FALSE(SummaryTemplateItem::uuid(&upper));
  EXPECT_TRUE(SummaryTemplateItem::validGenerationMode(nullptr));
  // JSON null under a present key, as opposed to the null pointer above that stands for an absent
  // key.
  const json nullMode = nullptr;
  EXPECT_FALSE(SummaryTemplateItem::validGenerationMode(&nullMode));
  // Scalars, not bytes or UTF-16 units: one astral character counts once.
  const json astral = "😀😀";
  // The two characters take 8 bytes in UTF-8 and 4 UTF-16 units, so a maximum of 2 passes only
  // when scalars are counted.
  EXPECT_TRUE(SummaryTemplateItem::text(&astral, 2, true));
  EXPECT_FALSE(SummaryTemplateItem::text(&astral, 1, true));
}

}  // namespace
}  // namespace norvale
