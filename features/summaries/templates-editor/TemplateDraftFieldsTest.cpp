/*
 * Tests the loose bounds, the sending rules and the three JSON forms of a template's content.
 * Cases start from sendable() or from JSON made of it and spoil one thing at a time, so a failure
 * points at that change. Refusals go through refusedAsInvalid, which accepts no other kind of
 * failure. The size tests start without sections and add ones whose lengths put the total at or
 * around a limit.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/CanonicalJSON.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "features/summaries/templates-editor/TemplateDraftFields.h"

namespace norvale {
namespace {

using nlohmann::json;
using Paths = std::vector<std::string>;

constexpr const char* kThumbsUpMediumSkin = "\U0001F44D\U0001F3FD";  // two scalars

// Each n gives its own canonical lower-case id: 10 becomes 0000000a-0000-4000-8000-00000000000a.
// The buffer holds those 36 characters and the closing zero.
std::string sectionID(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-00000000000a", n);
  return text;
}

// Counts units, not bytes: "名" 101 times is 101 scalars in 303 bytes, which is how the tests tell
// scalar limits from byte limits.
std::string repeated(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// A template with no field errors.
TemplateDraftFields sendable(std::size_t sections = 2) {
  // The values follow the order in which the struct declares its members. There are two sections
  // by default because some cases change sections[1]; with 0 the content does have an error,
  // "sections", until the test adds its own.
  TemplateDraftFields fields{"週次定例",   "チームの定例会議用", "note", "TEAM",
                             {"AUTO", {}}, "毎週月曜の進捗確認", {}};
  for (std::size_t i = 0; i < sections; ++i) {
    fields.sections.push_back({sectionID(static_cast<int>(i)), "決定事項", "決まったことを列挙"});
  }
  return fields;
}

// Also false when nothing is thrown, so a check that lets bad input pass fails the test. An
// exception of another type goes through to the test framework, which reports it.
bool refusedAsInvalid(const std::function<void()>& work) {
  try {
    work();
  } catch (const TemplateDraftFailure& failure) {
    return failure.kind() == TemplateDraftFailure::Kind::invalid;
  }
  return false;
}

TEST(TemplateDraftFieldsTest, BlankTemplateIsKeptButNotSendable) {
  // Given in upper case to show that blank() lowers it.
  const crypto::UUID section = *crypto::UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
  const TemplateDraftFields blank = TemplateDraftFields::blank(section);
  EXPECT_EQ(blank.icon, "note");
  EXPECT_EQ(blank.category, "GENERAL");
  ASSERT_EQ(blank.sections.size(), 1u);
  EXPECT_EQ(blank.sections[0].id, "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_NO_THROW(blank.validateRaw());
  // The description is empty too but may be blank, and the icon has a default, so neither is
  // listed.
  EXPECT_EQ(blank.errors(),
            (Paths{"name", "meetingContext", "sections.0.title", "sections.0.instruction"}));
  EXPECT_TRUE(refusedAsInvalid([&] { (void)blank.savedContents(); }));
}

TEST(TemplateDraftFieldsTest, RawLimitsAndFieldErrors) {
  struct Case {
    const char* label;
    std::function<void(TemplateDraftFields&)> change;
    // When false, only the refusal is checked and `errors` is not compared, so those rows leave it
    // empty.
    bool rawPasses;
    Paths errors;
  };
  // With the two-scalar emoji this makes 101, one over the title limit, although a reader sees 100
  // characters.
  const std::string ninetyNine = repeated("a", 99);
  // Limits are tried from just above: a name of 101 breaks the sending limit of 100 but not the
  // loose one of 200, and 201 breaks both. The text with U+0000 is built with its length, 3,
  // because a plain literal would end at the zero byte.
  const std::vector<Case> cases{
      {"name of 101 scalars", [](auto& f) { f.name = repeated("名", 101); }, true, {"name"}},
      {"name of 201 scalars", [](auto& f) { f.name = repeated("名", 201); }, false, {}},
      {"name of ideographic spaces and breaks",
       [](auto& f) { f.name = "\u3000\r\n\u3000\t"; },
       true,
       {"name"}},
      {"description of spaces", [](auto& f) { f.description = "   "; }, true, {}},
      {"title with skin-tone emoji measures 101",
       [&](auto& f) { f.sections[0].title = ninetyNine + kThumbsUpMediumSkin; },
       true,
       {"sections.0.title"}},
      {"U+0000 in a short text", [](auto& f) { f.icon = std::string("a\0b", 3); }, false, {}},
      {"lone surrogate bytes", [](auto& f) { f.description = "\xED\xA0\x80"; }, false, {}},
      {"CR LF counts once for field errors",
       [](auto& f) { f.sections[1].title = repeated("x", 99) + "\r\n"; },
       true,
       {}},
      {"AUTO with a model", [](auto& f) { f.modelPolicy.modelId = "gpt"; }, true, {"modelPolicy"}},
      {"MANUAL without a model",
       [](auto& f) { f.modelPolicy.mode = "MANUAL"; },
       true,
       {"modelPolicy"}},
      {"MANUAL with an empty model",
       [](auto& f) {
         // std::string() makes an id that is present but empty; {} would leave it absent, which
         // the row above covers.
         f.modelPolicy = {"MANUAL", std::string()};
       },
       true,
       {"modelPolicy"}},
      {"MANUAL with a model",
       [](auto& f) {
         f.modelPolicy = {"MANUAL", "model-1"};
       },
       true,
       {}},
      {"mode in lower case", [](auto& f) { f.modelPolicy.mode = "auto"; }, false, {}},
      {"model id of 129 scalars",
       [](auto& f) {
         // The id has a single length limit, 128 in validateRaw; errors() asks only that it is not
         // empty.
         f.modelPolicy = {"MANUAL", repeated("m", 129)};
       },
       false,
       {}},
      {"unknown category", [](auto& f) { f.category = "team"; }, false, {}},
      {"upper-case section id",
       [](auto& f) { f.sections[0].id = "0000000A-0000-4000-8000-00000000000A"; },
       false,
       {}},
      {"repeated section id", [](auto& f) { f.sections[1].id = f.sections[0].id; }, false, {}},
      {"no sections", [](auto& f) { f.sections.clear(); }, true, {"sections"}},
      {"31 good sections",
       [](auto& f) {
         // The sections are tiny so that only their number fails: 31 × (1 + 1 + 6) = 248 scalars
         // plus a short context stay far below 20000, and "compiled" does not join the list.
         f.sections.clear();
         for (int i = 0; i < 31; ++i) f.sections.push_back({sectionID(i), "t", "i"});
       },
       true,
       {"sections"}},
      {"61 sections",
       [](auto& f) {
         // One more than the 60 that may be kept, so validateRaw itself refuses.
         f.sections.clear();
         for (int i = 0; i < 61; ++i) f.sections.push_back({sectionID(i), "t", "i"});
       },
       false,
       {}},
      {"meeting context blank",
       [](auto& f) { f.meetingContext = "\u3000"; },
       true,
       {"meetingContext"}},
      {"instruction of 2001",
       [](auto& f) { f.sections[0].instruction = repeated("x", 2001); },
       true,
       {"sections.0.instruction"}},
      {"instruction of 4001",
       [](auto& f) { f.sections[0].instruction = repeated("x", 4001); },
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Made anew for each case, so no change carries over to the next.
    TemplateDraftFields fields = sendable();
    c.change(fields);
    if (c.rawPasses) {
      EXPECT_NO_THROW(fields.validateRaw());
      EXPECT_EQ(fields.errors(), c.errors);
    } else {
      EXPECT_TRUE(refusedAsInvalid([&] { fields.validateRaw(); }));
    }
  }
}

TEST(TemplateDraftFieldsTest, CompiledSizeBoundIsTwentyThousandScalars) {
  // 10000 + 5 × (1994 + 6) = 20000.
  TemplateDraftFields fields = sendable(0);
  fields.meetingContext = repeated("会", 10000);
  for (int i = 0; i < 5; ++i) {
    fields.sections.push_back({sectionID(i), repeated("題", 100), repeated("指", 1894)});
  }
  EXPECT_EQ(fields.compiledSize(), 20000u);
  EXPECT_EQ(fields.errors(), Paths{});
  // The instruction now has 1895 scalars, still within its own limit of 2000, so the sum of 20001
  // is the only thing wrong.
  fields.sections[4].instruction += "x";
  EXPECT_EQ(fields.errors(), Paths{"compiled"});
  // A CR LF counts as one scalar once normalised.
  fields.sections[4].instruction = repeated("指", 1893) + "\r\n";
  // 1893 and one line break make 1894 again, and the total returns to 20000; counted as typed it
  // would be 20001.
  EXPECT_EQ(fields.errors(), Paths{});
}

TEST(TemplateDraftFieldsTest, NormalisationAndCanonicalEquality) {
  struct Case {
    std::string raw;
    std::string normalised;
  };
  // "\r\r\n" must end as "\r\n" and not "\n", which shows that the result is not scanned a second
  // time.
  for (const Case& c : std::vector<Case>{
           {"a\r\nb", "a\nb"}, {"a\rb", "a\rb"}, {"\r\r\n", "\r\n"}, {"a\r\n\r\nb", "a\n\nb"}}) {
    TemplateDraftFields fields = sendable();
    fields.sections[0].instruction = c.raw;
    fields.meetingContext = c.raw;
    const TemplateDraftFields plain = fields.normalized();
    EXPECT_EQ(plain.sections[0].instruction, c.normalised);
    EXPECT_EQ(plain.meetingContext, c.normalised);
    EXPECT_EQ(plain.sections[0].id, fields.sections[0].id);
  }
  // The two names differ in bytes and in scalar count, one against two, yet are canonically
  // equivalent and must compare equal.
  TemplateDraftFields local = sendable();
  local.name = "\u304C";  // が precomposed
  TemplateDraftFields decomposed = sendable();
  decomposed.name = "\u304B\u3099";  // か + combining voiced mark
  EXPECT_EQ(local, decomposed);
  // The names still match, so the difference below can come only from the title, which shows that
  // equality reaches into the sections.
  decomposed.sections[0].title = "別";
  EXPECT_NE(local, decomposed);
}

TEST(TemplateDraftFieldsTest, WireFormReadsExactlyItsKeys) {
  const TemplateDraftFields fields = sendable();
  const json wire = fields.wire();
  // The absent model is written as null and not left out, because fromWire demands the key, as the
  // "no modelId" case shows.
  EXPECT_EQ(wire["modelPolicy"], (json{{"mode", "AUTO"}, {"modelId", nullptr}}));
  EXPECT_EQ(TemplateDraftFields::fromWire(wire), fields);

  // The changes break the key set at the top, in the policy and in a section. The last one keeps
  // the right shape and is refused only because fromWire also runs validateRaw.
  const std::vector<std::pair<const char*, std::function<void(json&)>>> refused{
      {"extra key", [](json& w) { w["extra"] = 1; }},
      {"no modelId", [](json& w) { w["modelPolicy"].erase("modelId"); }},
      {"modelId false", [](json& w) { w["modelPolicy"]["modelId"] = false; }},
      {"number for a name", [](json& w) { w["name"] = 5; }},
      {"sections not an array", [](json& w) { w["sections"] = json::object(); }},
      {"section with extra key", [](json& w) { w["sections"][0]["x"] = ""; }},
      {"section without id", [](json& w) { w["sections"][0].erase("id"); }},
      {"raw limit broken", [](json& w) { w["category"] = "NONE"; }},
  };
  for (const auto& [label, change] : refused) {
    SCOPED_TRACE(label);
    json changed = wire;
    change(changed);
    EXPECT_TRUE(refusedAsInvalid([&] { TemplateDraftFields::fromWire(changed); }));
  }
}

TEST(TemplateDraftFieldsTest, SavedContentsRoundTripAndRefusals) {
  TemplateDraftFields fields = sendable();
  // The "\r\n" makes the round trip show normalisation: the contents come back equal to
  // normalized(), not to the original.
  fields.sections[0].instruction = "一行目\r\n二行目";
  const json contents = fields.savedContents();
  EXPECT_EQ(contents.size(), 9u);
  EXPECT_EQ(contents["kind"], "TEMPLATE");
  EXPECT_EQ(contents["sharing"], "PRIVATE");
  EXPECT_EQ(contents["target"], "SINGLE");
  EXPECT_EQ(contents["model_policy"], (json{{"mode", "AUTO"}, {"model_id", nullptr}}));
  EXPECT_EQ(contents["structure"]["sections"][0]["instruction"], "一行目\n二行目");
  EXPECT_EQ(TemplateDraftFields::fromSavedContents(contents), fields.normalized());

  // The last two have the right shape and stay within the loose bounds, so only the errors() check
  // at the end of fromSavedContents refuses them.
  const std::vector<std::pair<const char*, std::function<void(json&)>>> refused{
      {"sharing other than PRIVATE", [](json& c) { c["sharing"] = "SHARED"; }},
      {"target missing", [](json& c) { c.erase("target"); }},
      {"kind RECIPE", [](json& c) { c["kind"] = "RECIPE"; }},
      {"structure with extra key", [](json& c) { c["structure"]["x"] = 1; }},
      {"empty name (a field error)", [](json& c) { c["name"] = ""; }},
      {"31 sections (a field error)",
       [](json& c) {
         json& sections = c["structure"]["sections"];
         sections = json::array();
         for (int i = 0; i < 31; ++i) {
           sections.push_back({{"id", sectionID(i)}, {"title", "t"}, {"instruction", "i"}});
         }
       }},
  };
  for (const auto& [label, change] : refused) {
    SCOPED_TRACE(label);
    json changed = contents;
    change(changed);
    EXPECT_TRUE(refusedAsInvalid([&] { TemplateDraftFields::fromSavedContents(changed); }));
  }
}

TEST(TemplateDraftFieldsTest, StoredFormLeavesOutAnAbsentModel) {
  const TemplateDraftFields fields = sendable();
  const json stored = fields.stored();
  EXPECT_FALSE(stored["modelPolicy"].contains("modelId"));
  EXPECT_EQ(TemplateDraftFields::fromStored(stored), fields);
  // An unknown key is ignored here, where fromWire would refuse it, so a record with added keys
  // still reads; a required key that is missing is refused even so.
  json withUnknown = stored;
  withUnknown["later"] = true;
  EXPECT_EQ(TemplateDraftFields::fromStored(withUnknown), fields);
  json withoutSections = stored;
  withoutSections.erase("sections");
  EXPECT_TRUE(refusedAsInvalid([&] { TemplateDraftFields::fromStored(withoutSections); }));
}

TEST(TemplateDraftFieldsTest, WireSizeBoundIsHalfAMebibyte) {
  // 60 sections of 4000-scalar instructions: each "あ" is three bytes, so
  // the value passes every text bound and still exceeds the size bound.
  TemplateDraftFields fields = sendable(0);
  for (int i = 0; i < 60; ++i) {
    fields.sections.push_back({sectionID(i), "t", repeated("あ", 4000)});
  }
  // The instructions alone take 60 × 4000 × 3 = 720000 bytes.
  EXPECT_GT(canonicalJSONSize(fields.wire()), 524288u);
  EXPECT_TRUE(refusedAsInvalid([&] { fields.validateRaw(); }));
  // 43 × 12000 = 516000 leaves 8288 bytes for ids, titles and keys. A 44th section would bring the
  // instructions alone to 528000, over the limit. The content is far too long to send, but
  // validateRaw does not look at the compiled size.
  fields.sections.resize(43);  // 43 × 12000 bytes and the rest stay below
  EXPECT_LE(canonicalJSONSize(fields.wire()), 524288u);
  EXPECT_NO_THROW(fields.validateRaw());
}

}  // namespace
}  // namespace norvale
