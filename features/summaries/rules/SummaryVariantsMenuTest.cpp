/*
 * Exercises the menu rules against one fixed list of three variants, parsed from JSON in the form
 * NoteSummaryVariants reads. Tables vary the facts to check which items are enabled, which message
 * appears and where a choice leads. A last test checks that the fingerprint changes with each fact
 * that goes into it. Facts holds only a pointer to the variants, so each test keeps them in a
 * local that outlives the calls.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "features/summaries/rules/SummaryVariantsMenu.h"

namespace norvale {
namespace summaryvariantsmenutest {

using json = nlohmann::json;
using Facts = SummaryVariantsMenu::Facts;

// The three ids appear in the list in this order, and the expected enabled flags below are written
// in the same order.
constexpr const char* kStandard = "a0140000-0000-4000-8000-000000000001";
constexpr const char* kSales = "0b6c2f7e-1a2b-4c3d-8e4f-5a6b7c8d9e0f";
constexpr const char* kOneOnOne = "1c7d3a8f-2b3c-4d4e-9f5a-6b7c8d9e0f1a";

// Standard (saved, shown now), a sales template (saved) and a 1on1 template
// (not saved).
NoteSummaryVariants variants(bool hasInput = true) {
  return NoteSummaryVariants::parse(
      {{"items",
        {{{"template_id", kStandard}, {"template_revision", 1}, {"name", "標準"}, {"saved", true}},
         {{"template_id", kSales}, {"template_revision", 3}, {"name", " 商談 "}, {"saved", true}},
         {{"template_id", kOneOnOne},
          {"template_revision", 2},
          {"name", "<b>1on1</b>"},
          {"saved", false}}}},
       {"active_template_id", kStandard},
       {"has_input", hasInput},
       {"has_transcript", false}});
}

// Reduces a slot to its enabled flags in item order, so that a whole row can be compared at once.
// The get<bool>() call throws if a flag is not a boolean.
std::vector<bool> enabledOf(const json& slot) {
  std::vector<bool> flags;
  for (const json& item : slot["items"]) flags.push_back(item["enabled"].get<bool>());
  return flags;
}

// The first three rows have nothing under way, so the saved flag decides: with canSwitch alone the
// result is true, true, false, and with canGenerate alone it is the reverse. The other rows name a
// template under way, and only that item can stay enabled, provided the matching permission is
// given.
TEST(SummaryVariantsMenuTest, ItemsAreEnabledByWhatIsUnderWay) {
  const NoteSummaryVariants shown = variants();
  struct Case {
    const char* name;
    bool canGenerate;
    bool canSwitch;
    std::optional<std::string> switching;
    std::optional<std::string> pending;
    std::vector<bool> enabled;
  };
  // In the last row both ids are set. The switch to the standard template is checked first, so the
  // result is true, false, false and the pending 1on1 item stays disabled although canGenerate is
  // true.
  const Case cases[] = {
      {"idle, both allowed", true, true, std::nullopt, std::nullopt, {true, true, true}},
      {"saved switch only", false, true, std::nullopt, std::nullopt, {true, true, false}},
      {"generation only", true, false, std::nullopt, std::nullopt, {false, false, true}},
      {"switch to sales in progress", true, true, kSales, std::nullopt, {false, true, false}},
      {"switch in progress, switching not allowed",
       true,
       false,
       kSales,
       std::nullopt,
       {false, false, false}},
      {"generation pending with 1on1", true, true, std::nullopt, kOneOnOne, {false, false, true}},
      {"generation pending with a saved template",
       true,
       true,
       std::nullopt,
       kSales,
       {false, true, false}},
      {"generation pending, generating not allowed",
       false,
       true,
       std::nullopt,
       kOneOnOne,
       {false, false, false}},
      {"a switch outranks a pending generation",
       true,
       true,
       kStandard,
       kOneOnOne,
       {true, false, false}},
  };
  for (const Case& c : cases) {
    Facts facts;
    facts.canUse = true;
    facts.variants = &shown;
    facts.canGenerate = c.canGenerate;
    facts.canSwitch = c.canSwitch;
    facts.switchingID = c.switching;
    facts.pendingID = c.pending;
    // The case name is appended because the loop runs the same expectation for every row.
    EXPECT_EQ(enabledOf(SummaryVariantsMenu::slot(facts)), c.enabled) << c.name;
  }
}

TEST(SummaryVariantsMenuTest, TheSlotCarriesTheVariantsAsListedAndItsMessage) {
  const NoteSummaryVariants withInput = variants(true);
  const NoteSummaryVariants withoutInput = variants(false);
  // canGenerate and canSwitch keep their default of false here, which is why the sales item is
  // expected with enabled false further down.
  Facts facts;
  facts.canUse = true;
  facts.variants = &withInput;
  facts.revision = 7;
  facts.loading = true;
  const json slot = SummaryVariantsMenu::slot(facts);
  EXPECT_EQ(slot["revision"], 7);
  EXPECT_EQ(slot["loading"], true);
  EXPECT_EQ(slot["activeTemplateId"], kStandard);
  ASSERT_EQ(slot["items"].size(), 3u);
  // Names are kept as the service wrote them, spaces and markup included.
  EXPECT_EQ(slot["items"][1], json({{"templateId", kSales},
                                    {"templateVersion", 3},
                                    {"label", " 商談 "},
                                    {"saved", true},
                                    {"enabled", false}}));
  EXPECT_EQ(slot["items"][2]["label"], "<b>1on1</b>");

  struct Case {
    const char* name;
    bool canUse;
    const NoteSummaryVariants* variants;
    const char* error;
    bool canGenerate;
    const char* message;
  };
  // The rows follow the order of the checks in slot: canUse first, then the error or absent
  // variants, then the input. The last two rows differ only in canGenerate, showing that the
  // no-input hint appears only when generation is not possible either.
  const Case cases[] = {
      {"not usable: silent even with an error", false, &withInput, SummaryVariantsMenu::kReadFailed,
       false, ""},
      {"read failed", true, nullptr, SummaryVariantsMenu::kReadFailed, true,
       SummaryVariantsMenu::kReadFailed},
      {"not read yet", true, nullptr, "", true, ""},
      {"input present", true, &withInput, "", false, ""},
      {"no input, generation possible", true, &withoutInput, "", true, ""},
      {"no input, nothing to generate from", true, &withoutInput, "", false,
       SummaryVariantsMenu::kNoInput},
  };
  for (const Case& c : cases) {
    Facts f;
    f.canUse = c.canUse;
    f.variants = c.variants;
    f.error = c.error;
    f.canGenerate = c.canGenerate;
    const json s = SummaryVariantsMenu::slot(f);
    EXPECT_EQ(s["message"], c.message) << c.name;
    // The variants are set in this case, so an empty list and a null active id can come only from
    // canUse being false.
    if (!c.canUse) {
      EXPECT_EQ(s["items"], json::array()) << c.name;
      EXPECT_EQ(s["activeTemplateId"], nullptr) << c.name;
    }
  }
}

TEST(SummaryVariantsMenuTest, AChoiceLeadsToAGenerationOrASwitch) {
  using Choice = SummaryVariantsMenu::Choice;
  const NoteSummaryVariants shown = variants();
  // Takes the revision first and the version last. The rows use 4 for the revision, matching the
  // facts below, and the version that the variants list for that template, such as 3 for sales,
  // unless the row tests a mismatch.
  const auto payload = [](std::int64_t revision, const char* id, std::int64_t version) {
    return SelectNoteSummaryTemplatePayload{revision, id, version};
  };
  struct Case {
    const char* name;
    SelectNoteSummaryTemplatePayload payload;
    std::optional<std::string> switching;
    std::optional<std::string> pending;
    Choice choice;
  };
  // The sales template is saved, so it normally leads to a switch. With its id in pendingID the
  // same payload leads to a generation, and with its id in switchingID it leads to the switch
  // again.
  const Case cases[] = {
      {"saved variant: switch", payload(4, kSales, 3), std::nullopt, std::nullopt,
       Choice::switchVariant},
      {"unsaved variant: generate", payload(4, kOneOnOne, 2), std::nullopt, std::nullopt,
       Choice::generate},
      {"saved variant being generated: generate", payload(4, kSales, 3), std::nullopt, kSales,
       Choice::generate},
      {"the switch in progress again", payload(4, kSales, 3), kSales, std::nullopt,
       Choice::switchVariant},
      {"another template during a switch", payload(4, kOneOnOne, 2), kSales, std::nullopt,
       Choice::ignore},
      {"older menu revision", payload(3, kSales, 3), std::nullopt, std::nullopt, Choice::ignore},
      {"other template version", payload(4, kSales, 2), std::nullopt, std::nullopt, Choice::ignore},
      {"unknown template", payload(4, "2d8e4b9a-3c4d-4e5f-8a6b-7c8d9e0f1a2b", 1), std::nullopt,
       std::nullopt, Choice::ignore},
  };
  for (const Case& c : cases) {
    // Neither canGenerate nor canSwitch is set, because choose does not read them: they affect the
    // enabled flags in the slot, not the kind of decision.
    Facts facts;
    facts.canUse = true;
    facts.variants = &shown;
    facts.revision = 4;
    facts.switchingID = c.switching;
    facts.pendingID = c.pending;
    const auto decision = SummaryVariantsMenu::choose(c.payload, facts);
    EXPECT_EQ(decision.choice, c.choice) << c.name;
    // An ignored decision carries a default templateChoice, so there is an id to compare only in
    // the other cases.
    if (decision.choice != Choice::ignore)
      EXPECT_EQ(decision.templateChoice.id, c.payload.templateId) << c.name;
  }
  // The payload is the one that leads to a switch in the first row. Here canUse stays at its
  // default of false, and that alone makes it ignored.
  Facts unusable;
  unusable.variants = &shown;
  unusable.revision = 4;
  EXPECT_EQ(SummaryVariantsMenu::choose(payload(4, kSales, 3), unusable).choice, Choice::ignore);
}

TEST(SummaryVariantsMenuTest, TheFingerprintFollowsEverythingThePopupShows) {
  Facts base;
  // Seeded with the fingerprint of untouched facts, so that each change must differ from the
  // default as well as from the other changes.
  std::set<std::string> seen = {SummaryVariantsMenu::fingerprint(base)};
  // Each entry sets a single field on fresh facts. The two ids receive the same value, which
  // checks that a pending template and a switch to it do not give the same string.
  const std::vector<void (*)(Facts&)> changes = {
      [](Facts& f) { f.revision = 1; },         [](Facts& f) { f.loading = true; },
      [](Facts& f) { f.canGenerate = true; },   [](Facts& f) { f.canSwitch = true; },
      [](Facts& f) { f.canUse = true; },        [](Facts& f) { f.pendingID = kSales; },
      [](Facts& f) { f.switchingID = kSales; },
  };
  for (auto change : changes) {
    Facts facts;
    change(facts);
    // The second member of the insert result is false when the string is already in the set, so
    // any collision fails here.
    EXPECT_TRUE(seen.insert(SummaryVariantsMenu::fingerprint(facts)).second);
  }
  // Pins the exact layout: revision 0, four flags that are false, then two empty ids, which leave
  // the two colons at the end.
  EXPECT_EQ(SummaryVariantsMenu::fingerprint(base), "0:false:false:false:false::");
}

}  // namespace summaryvariantsmenutest
}  // namespace norvale
