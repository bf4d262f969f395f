/*
 * Checks that the variant list is accepted only in its exact form and is kept as the service sent
 * it. The first test changes one thing at a time in a valid two-item reply and expects either
 * success or an invalidState failure. The second parses the same reply unchanged and compares its
 * items, active id and flags.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/summaries/rules/NoteSummaryVariants.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using nlohmann::json;

// Has to equal SummaryTemplateChoice::standardID, since parse() refuses a list whose first item
// has another id.
const char kStandard[] = "a0140000-0000-4000-8000-000000000001";
const char kOther[] = "5d2a1c3b-7e6f-4a8b-9c0d-1e2f3a4b5c6d";

json variant(const std::string& id, json revision = 1, json name = "標準", json saved = true) {
  return {{"template_id", id}, {"template_revision", revision}, {"name", name}, {"saved", saved}};
}

// One saved and one unsaved item: the unsaved one lets a case name it as active and be refused.
// The spaces around its name are there for the untrimmed-name check.
json reply() {
  return {{"items", {variant(kStandard, 4), variant(kOther, 2, " 営業 ", false)}},
          {"active_template_id", kStandard},
          {"has_input", true},
          {"has_transcript", true}};
}

// The number fills the last twelve digits in lower-case hexadecimal, so 999 ends in 0000000003e7.
// An id is 36 characters, which fits the buffer with its terminator.
std::string idNumber(std::size_t n) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zx", n);
  return id;
}

// The standard item counts towards `count`, so 1000 gives it plus 999 numbered ones. Their ids are
// distinct, which leaves the size as the sole reason for 1001 to be refused.
json manyItems(std::size_t count) {
  json items = json::array({variant(kStandard)});
  for (std::size_t i = 1; i < count; ++i) items.push_back(variant(idNumber(i), 1, "t", false));
  return items;
}

TEST(NoteSummaryVariants, ParsesOnlyTheExactReply) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool accepted;
  };
  // Limits are tested on both sides: 1000 and 1001 items, names of 100 and 101 characters.
  // "has_input as 1" and "saved as 1" show that a number does not pass for a boolean. The name
  // with NUL is built with an explicit length of 2, because the literal alone would end at the
  // NUL.
  const std::vector<Case> cases = {
      {"as given", [](json&) {}, true},
      {"no items", [](json& r) { r["items"] = json::array(); }, false},
      {"1000 items", [](json& r) { r["items"] = manyItems(1000); }, true},
      {"1001 items", [](json& r) { r["items"] = manyItems(1001); }, false},
      {"first item not standard", [](json& r) { std::swap(r["items"][0], r["items"][1]); }, false},
      {"extra key", [](json& r) { r["extra"] = 1; }, false},
      {"active key missing", [](json& r) { r.erase("active_template_id"); }, false},
      {"active null", [](json& r) { r["active_template_id"] = nullptr; }, true},
      {"active names an unsaved item", [](json& r) { r["active_template_id"] = kOther; }, false},
      {"active names no item",
       [](json& r) { r["active_template_id"] = "11111111-1111-4111-8111-111111111111"; }, false},
      {"active a number", [](json& r) { r["active_template_id"] = 1; }, false},
      {"transcript without input", [](json& r) { r["has_input"] = false; }, false},
      {"input without transcript", [](json& r) { r["has_transcript"] = false; }, true},
      {"has_input as 1", [](json& r) { r["has_input"] = 1; }, false},
      {"saved as 1", [](json& r) { r["items"][1]["saved"] = 1; }, false},
      {"upper-case id",
       [](json& r) { r["items"][1]["template_id"] = "5D2A1C3B-7E6F-4A8B-9C0D-1E2F3A4B5C6D"; },
       false},
      {"duplicate id", [](json& r) { r["items"][1]["template_id"] = kStandard; }, false},
      {"revision 0", [](json& r) { r["items"][1]["template_revision"] = 0; }, false},
      {"revision fractional", [](json& r) { r["items"][1]["template_revision"] = 1.5; }, false},
      {"name of 100 scalars", [](json& r) { r["items"][1]["name"] = std::string(100, 'n'); }, true},
      {"name of 101 scalars", [](json& r) { r["items"][1]["name"] = std::string(101, 'n'); },
       false},
      {"blank name", [](json& r) { r["items"][1]["name"] = " \n"; }, false},
      {"empty name", [](json& r) { r["items"][1]["name"] = ""; }, false},
      {"name with NUL", [](json& r) { r["items"][1]["name"] = std::string("a\0", 2); }, false},
      {"item with an extra key", [](json& r) { r["items"][1]["x"] = 1; }, false},
      {"item not an object", [](json& r) { r["items"][1] = "x"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reply for each case keeps the changes apart.
    json r = reply();
    c.change(r);
    if (c.accepted) {
      EXPECT_NO_THROW(NoteSummaryVariants::parse(r));
    } else {
      try {
        NoteSummaryVariants::parse(r);
        // Reached only if parse() returned. This records the failure and lets the remaining cases
        // run; an exception of another type would leave the loop and fail the test.
        ADD_FAILURE() << "accepted";
      } catch (const AudioCaptureFailure& failure) {
        EXPECT_EQ(failure.kind(), AudioCaptureFailure::Kind::invalidState);
      }
    }
  }
}

TEST(NoteSummaryVariants, KeepsTheServiceOrderAndUntrimmedNames) {
  auto variants = NoteSummaryVariants::parse(reply());
  ASSERT_EQ(variants.items().size(), 2u);
  // The order and the outer spaces of the second name must survive parsing.
  EXPECT_EQ(variants.items()[0], (NoteSummaryVariants::Item{{kStandard, 4, "標準"}, true}));
  EXPECT_EQ(variants.items()[1], (NoteSummaryVariants::Item{{kOther, 2, " 営業 "}, false}));
  EXPECT_EQ(variants.activeTemplateID(), kStandard);
  EXPECT_TRUE(variants.hasInput());
  EXPECT_TRUE(variants.hasTranscript());
}

}  // namespace
}  // namespace norvale
