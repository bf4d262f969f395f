/*
 * Covers reading the summary menu's command payloads: valid ones keep each field's value, and
 * choices that break a rule give nothing.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "features/shell/rules/SummaryMenuCommands.h"

namespace norvale {
namespace {

using json = nlohmann::json;

TEST(SummaryMenuCommands, TheOpeningAndTheChoiceKeepEveryValue) {
  const json anchor = {{"x", 12}, {"y", 40.5}, {"width", 80}, {"height", 24}};
  const std::optional<OpenSummaryMenuPayload> opening = OpenSummaryMenuPayload::read(
      {{"anchor", anchor}, {"opening", 3}, {"openingModality", "KEYBOARD"}});
  ASSERT_TRUE(opening);
  // The nested anchor must equal the one read on its own from the same JSON, compared field by
  // field.
  EXPECT_EQ(opening->anchor, *SummaryMenuAnchor::from(anchor));
  EXPECT_EQ(opening->opening, 3);
  EXPECT_EQ(opening->modality, SummaryMenuOpeningModality::keyboard);
  EXPECT_EQ(OpenSummaryMenuPayload::read(
                {{"anchor", anchor}, {"opening", 1}, {"openingModality", "POINTER"}})
                ->modality,
            SummaryMenuOpeningModality::pointer);

  const char* id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const std::optional<SelectNoteSummaryTemplatePayload> choice =
      SelectNoteSummaryTemplatePayload::read(
          {{"menuRevision", 0}, {"templateId", id}, {"templateVersion", 9}});
  ASSERT_TRUE(choice);
  // Revision 0 is valid and must not be taken for a missing value, while versions start at 1.
  EXPECT_EQ(choice->menuRevision, 0);
  EXPECT_EQ(choice->templateId, id);
  EXPECT_EQ(choice->templateVersion, 9);
}

// The menu acts on a choice only once it reads: each payload breaks one rule.
TEST(SummaryMenuCommands, AChoiceThatBreaksARuleIsNotRead) {
  const char* id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  // In order: a revision given as a string, a negative one, a UUID in upper case, a version below
  // 1, a missing key and an extra key. The other fields stay valid, so nothing else can cause the
  // refusal.
  const json cases[] = {
      {{"menuRevision", "4"}, {"templateId", id}, {"templateVersion", 3}},
      {{"menuRevision", -1}, {"templateId", id}, {"templateVersion", 3}},
      {{"menuRevision", 4},
       {"templateId", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"},
       {"templateVersion", 3}},
      {{"menuRevision", 4}, {"templateId", id}, {"templateVersion", 0}},
      {{"menuRevision", 4}, {"templateId", id}},
      {{"menuRevision", 4}, {"templateId", id}, {"templateVersion", 3}, {"label", "営業"}},
  };
  for (const json& payload : cases)
    EXPECT_FALSE(SelectNoteSummaryTemplatePayload::read(payload)) << payload.dump();
}

}  // namespace
}  // namespace norvale
