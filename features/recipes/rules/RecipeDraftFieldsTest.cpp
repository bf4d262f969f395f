/*
 * Checks recipe draft content at two levels that are easy to confuse: validateRaw(), which throws
 * for content that may not be held at all, and errors(), which names the fields that stop a save.
 * Later tests carry a savable value through three JSON forms, wire, saved contents and stored,
 * which differ in key spelling, in how an absent model is written and in how strictly they are
 * read. The round trips rely on the equality that the last test pins down.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/CanonicalJSON.h"
#include "features/recipes/rules/RecipeDraftFailure.h"
#include "features/recipes/rules/RecipeDraftFields.h"

namespace norvale {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// Fills just the two fields that blank() reports as errors, so the result can be saved and keeps
// blank()'s other defaults, such as an AUTO policy without a model.
RecipeDraftFields savableFields() {
  RecipeDraftFields fields = RecipeDraftFields::blank();
  fields.name = "議事録の要点";
  fields.prompt = "要点を三つにまとめてください。";
  return fields;
}

// Turns the throw of validateRaw() into a bool and checks the failure kind on the way. An
// exception of another type is not caught and fails the calling test.
bool passesBounds(const RecipeDraftFields& fields) {
  try {
    fields.validateRaw();
    return true;
  } catch (const RecipeDraftFailure& failure) {
    EXPECT_EQ(failure.kind(), RecipeDraftFailure::Kind::invalid);
    return false;
  }
}

// Counts copies, not bytes: 100 copies of あ are 100 scalars but 300 bytes, so the name row built
// from them shows that the limit is not a byte count.
std::string repeatedText(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(RecipeDraftFields, BlankPassesTheBoundsButNotTheSaveRules) {
  EXPECT_TRUE(passesBounds(RecipeDraftFields::blank()));
  EXPECT_EQ(RecipeDraftFields::blank().errors(), (Strings{"name", "prompt"}));
  EXPECT_TRUE(savableFields().errors().empty());
}

// One row: change is applied to a fresh savable value, raw is the expected answer of
// passesBounds() and errors is the exact expected list.
struct FieldsCase {
  const char* what;
  std::function<void(RecipeDraftFields&)> change;
  bool raw;
  Strings errors;
};

TEST(RecipeDraftFields, BoundsAndSaveRules) {
  // The explicit length keeps the text after the NUL; from the literal alone the string would end
  // before it.
  const std::string nul("a\0b", 3);
  // A name of 101 scalars may be held but not saved; 201 may not be held either. The prompt's save
  // limit counts text after CR LF becomes LF: 19999 scalars plus one pair shrink from 20001 to
  // 20000 and pass, while a lone CR is kept and leaves 20001. The category and target rows fail
  // the bounds with an empty error list, so neither check can stand in for the other.
  const std::vector<FieldsCase> cases = {
      {"name of 100 scalars", [](auto& f) { f.name = repeatedText("あ", 100); }, true, {}},
      {"name of 101 scalars", [](auto& f) { f.name = repeatedText("あ", 101); }, true, {"name"}},
      {"name of 201 scalars", [](auto& f) { f.name = repeatedText("a", 201); }, false, {"name"}},
      {"name of white space", [](auto& f) { f.name = " \t\r\n\u3000\u0085"; }, true, {"name"}},
      {"description of spaces", [](auto& f) { f.description = "   "; }, true, {}},
      {"description of 501",
       [](auto& f) { f.description = repeatedText("x", 501); },
       true,
       {"description"}},
      {"description of 1001",
       [](auto& f) { f.description = repeatedText("x", 1001); },
       false,
       {"description"}},
      {"blank icon", [](auto& f) { f.icon = ""; }, true, {"icon"}},
      {"prompt of CR LF pairs", [](auto& f) { f.prompt = repeatedText("a\r\n", 8000); }, true, {}},
      {"prompt 20001 with one pair",
       [](auto& f) { f.prompt = repeatedText("p", 19999) + "\r\n"; },
       true,
       {}},
      {"prompt 20001 with a lone CR",
       [](auto& f) { f.prompt = repeatedText("p", 20000) + "\r"; },
       true,
       {"prompt"}},
      {"prompt of 40001", [](auto& f) { f.prompt = repeatedText("p", 40001); }, false, {"prompt"}},
      {"NUL in name", [&](auto& f) { f.name = nul; }, false, {"name"}},
      {"NUL in description", [&](auto& f) { f.description = nul; }, false, {"description"}},
      {"NUL in icon", [&](auto& f) { f.icon = nul; }, false, {"icon"}},
      {"NUL in prompt", [&](auto& f) { f.prompt = nul; }, false, {"prompt"}},
      {"NUL in model id",
       [&](auto& f) {
         f.modelPolicy = {"MANUAL", nul};
       },
       false,
       {"modelPolicy"}},
      {"lower-case category", [](auto& f) { f.category = "general"; }, false, {}},
      {"unknown target", [](auto& f) { f.target = "ALL"; }, false, {}},
      {"unknown mode", [](auto& f) { f.modelPolicy.mode = "auto"; }, false, {"modelPolicy"}},
      {"AFTER with MULTIPLE", [](auto& f) { f.target = "MULTIPLE"; }, true, {}},
      {"AUTO with a model",
       [](auto& f) {
         // AUTO must not name a model: the pair passes the bounds but blocks a save.
         f.modelPolicy = {"AUTO", "m1"};
       },
       true,
       {"modelPolicy"}},
      {"MANUAL without a model",
       [](auto& f) {
         f.modelPolicy = {"MANUAL", {}};
       },
       true,
       {"modelPolicy"}},
      {"MANUAL with a blank model",
       [](auto& f) {
         f.modelPolicy = {"MANUAL", " "};
       },
       true,
       {"modelPolicy"}},
      {"MANUAL with 200 scalars",
       [](auto& f) {
         // Unlike the name, the model id has a single limit: 200 scalars can be saved and 201
         // already fail the bounds.
         f.modelPolicy = {"MANUAL", repeatedText("m", 200)};
       },
       true,
       {}},
      {"MANUAL with 201 scalars",
       [](auto& f) {
         f.modelPolicy = {"MANUAL", repeatedText("m", 201)};
       },
       false,
       {"modelPolicy"}},
      {"not UTF-8", [](auto& f) { f.name = "\xff"; }, false, {"name"}},
  };
  for (const FieldsCase& c : cases) {
    RecipeDraftFields fields = savableFields();
    c.change(fields);
    EXPECT_EQ(passesBounds(fields), c.raw) << c.what;
    EXPECT_EQ(fields.errors(), c.errors) << c.what;
  }
}

TEST(RecipeDraftFields, LargestPageFormStaysWithinTheByteLimit) {
  // Control characters are the longest to write (six-byte escapes): every
  // field at its scalar bound still fits the 256 KiB page-form limit, so the
  // scalar bounds, not the byte limit, are what refuse long content.
  RecipeDraftFields fields = savableFields();
  fields.name = repeatedText("\x01", 200);
  fields.description = repeatedText("\x01", 1000);
  fields.icon = repeatedText("\x01", 200);
  fields.prompt = repeatedText("\x01", 40000);
  fields.modelPolicy = {"MANUAL", repeatedText("\x01", 200)};
  // The five texts hold 200 + 1000 + 200 + 40000 + 200 = 41600 scalars, which at six bytes each
  // make 249600 before keys and quotes. The limit of 262144 leaves 12544 bytes for those.
  EXPECT_GT(canonicalJSONSize(fields.wire()), 249600u);
  EXPECT_LE(canonicalJSONSize(fields.wire()), 262144u);
  EXPECT_TRUE(passesBounds(fields));
}

TEST(RecipeDraftFields, WireFormRoundTripsAndRefusesOtherShapes) {
  RecipeDraftFields fields = savableFields();
  // An absent model is written as an explicit null here, where the stored form leaves the key out.
  EXPECT_EQ(fields.wire()["modelPolicy"], (json{{"mode", "AUTO"}, {"modelId", nullptr}}));
  EXPECT_EQ(RecipeDraftFields::fromWire(fields.wire()), fields);
  fields.modelPolicy = {"MANUAL", "model-a"};
  EXPECT_EQ(RecipeDraftFields::fromWire(fields.wire()), fields);

  // Each change breaks one thing in a valid form. The row with 201 scalars shows that fromWire()
  // applies the raw bounds as well as the shape.
  const std::vector<std::pair<const char*, std::function<void(json&)>>> refused = {
      {"extra key", [](json& w) { w["extra"] = 1; }},
      {"missing modelId", [](json& w) { w["modelPolicy"].erase("modelId"); }},
      {"numeric modelId", [](json& w) { w["modelPolicy"]["modelId"] = 5; }},
      {"numeric name", [](json& w) { w["name"] = 5; }},
      {"policy not an object", [](json& w) { w["modelPolicy"] = "AUTO"; }},
      {"name over the bound", [](json& w) { w["name"] = repeatedText("a", 201); }},
      {"not an object", [](json& w) { w = json::array(); }},
  };
  for (const auto& [what, change] : refused) {
    json wire = savableFields().wire();
    change(wire);
    EXPECT_THROW(RecipeDraftFields::fromWire(wire), RecipeDraftFailure) << what;
  }
}

TEST(RecipeDraftFields, SavedContentsAreNormalisedAndReadBack) {
  RecipeDraftFields fields = savableFields();
  // Holds one CR LF pair and one lone CR. Only the pair becomes LF, so the value read back equals
  // normalized() and not fields itself.
  fields.prompt = "一行目\r\n二行目\r";
  const json contents = fields.savedContents();
  EXPECT_EQ(contents["prompt"], "一行目\n二行目\r");
  EXPECT_EQ(contents["kind"], "RECIPE");
  EXPECT_EQ(contents["sharing"], "PRIVATE");
  EXPECT_EQ(contents["model_policy"], (json{{"mode", "AUTO"}, {"model_id", nullptr}}));
  EXPECT_EQ(contents.size(), 10u);
  EXPECT_EQ(RecipeDraftFields::fromSavedContents(contents), fields.normalized());

  EXPECT_THROW(RecipeDraftFields::blank().savedContents(), RecipeDraftFailure);

  // Reading back applies the save rules and an exact key set: model_id must be present in this
  // spelling even when its value is null.
  const std::vector<std::pair<const char*, std::function<void(json&)>>> refused = {
      {"shared", [](json& c) { c["sharing"] = "WORKSPACE"; }},
      {"template", [](json& c) { c["kind"] = "TEMPLATE"; }},
      {"eleventh key", [](json& c) { c["state"] = "ACTIVE"; }},
      {"blank name", [](json& c) { c["name"] = "  "; }},
      {"policy keys",
       [](json& c) {
         c["model_policy"] = json{{"mode", "AUTO"}};
       }},
      {"camel-case policy",
       [](json& c) {
         c["model_policy"] = json{{"mode", "AUTO"}, {"modelId", nullptr}};
       }},
  };
  for (const auto& [what, change] : refused) {
    json changed = contents;
    change(changed);
    EXPECT_THROW(RecipeDraftFields::fromSavedContents(changed), RecipeDraftFailure) << what;
  }
}

TEST(RecipeDraftFields, StoredFormLeavesOutAnAbsentModel) {
  RecipeDraftFields fields = savableFields();
  EXPECT_FALSE(fields.stored()["modelPolicy"].contains("modelId"));
  EXPECT_EQ(RecipeDraftFields::fromStored(fields.stored()), fields);
  // The stored form is read more leniently than the wire form: a null model counts as absent and
  // an unknown key is ignored, but a missing field is still refused.
  json withNull = fields.stored();
  withNull["modelPolicy"]["modelId"] = nullptr;
  withNull["unknown"] = true;
  EXPECT_EQ(RecipeDraftFields::fromStored(withNull), fields);
  json missing = fields.stored();
  missing.erase("icon");
  EXPECT_THROW(RecipeDraftFields::fromStored(missing), RecipeDraftFailure);
  // Decoding checks no rules: the record's validation does.
  json unchecked = fields.stored();
  unchecked["category"] = "general";
  EXPECT_EQ(RecipeDraftFields::fromStored(unchecked).category, "general");
}

// The two names differ in bytes, C3 A9 against 65 CC 81, so equality cannot be a plain byte
// comparison. Dropping the accent altogether still makes them unequal.
TEST(RecipeDraftFields, CanonicallyEquivalentTextsAreEqual) {
  RecipeDraftFields precomposed = savableFields();
  precomposed.name = "caf\xC3\xA9";  // é
  RecipeDraftFields decomposed = savableFields();
  decomposed.name = "cafe\xCC\x81";  // e + combining acute
  EXPECT_EQ(precomposed, decomposed);
  decomposed.name = "cafe";
  EXPECT_NE(precomposed, decomposed);
  RecipeDraftFields withModel = savableFields();
  withModel.modelPolicy.modelId = "";
  EXPECT_NE(withModel, savableFields());
}

}  // namespace
}  // namespace norvale
