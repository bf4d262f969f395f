/*
 * Pins down how a summary model listing is read and used: parse turns a reply into a catalogue or
 * gives nothing, choose settles a preference against the parsed entries, and selectable looks up
 * one id in a list of entries. The helpers model and catalogueOf build well-formed replies, and
 * the case tables then spoil one part of them. Refusals show as an empty optional or as false, so
 * the tests check presence before they look at contents.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/summaries/rules/SummaryModelCatalogue.h"

namespace norvale {
namespace {

using nlohmann::json;
using Entry = SummaryModelCatalogue::Entry;

// The label is taken as json rather than as a string so that a case can put a value of the wrong
// type in its place.
json model(const std::string& id, bool available = true, json label = "モデル") {
  return {{"id", id}, {"label", std::move(label)}, {"available", available}};
}

// Ids run from m0 to m(count - 1). The default id is written as given, so catalogueOf(0) names m0
// as the default of an empty list.
json catalogueOf(std::size_t count, const std::string& defaultID = "m0") {
  json models = json::array();
  for (std::size_t i = 0; i < count; ++i) models.push_back(model("m" + std::to_string(i)));
  return {{"models", models}, {"default_model_id", defaultID}};
}

TEST(SummaryModelCatalogue, CatalogueForm) {
  struct Case {
    const char* name;
    json reply;
    bool accepted;
  };
  // In these braces a list holding one object becomes a JSON array, which is how {model("-m")}
  // forms a list of one model.
  const std::vector<Case> cases = {
      {"100 models", catalogueOf(100), true},
      {"101 models", catalogueOf(101), false},
      {"empty list", catalogueOf(0), true},
      {"default not listed", catalogueOf(2, "other"), true},
      {"default missing", {{"models", json::array()}}, false},
      {"default with a space", catalogueOf(1, "a b"), false},
      {"models not a list", {{"models", json::object()}, {"default_model_id", "m"}}, false},
      {"model not an object", {{"models", {1}}, {"default_model_id", "m"}}, false},
      {"model id starting with -", {{"models", {model("-m")}}, {"default_model_id", "m"}}, false},
      {"label not a string", {{"models", {model("m", true, 5)}}, {"default_model_id", "m"}}, false},
      {"available as 1",
       {{"models", {{{"id", "m"}, {"label", "x"}, {"available", 1}}}}, {"default_model_id", "m"}},
       false},
      {"extra keys ignored",
       {{"models", {{{"id", "m"}, {"label", "x"}, {"available", true}, {"x", 1}}}},
        {"default_model_id", "m"},
        {"etag", "z"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SummaryModelCatalogue::parse(c.reply).has_value(), c.accepted);
  }
}

TEST(SummaryModelCatalogue, CutsLongLabelsToTwoHundredCharacters) {
  std::string label;
  // Each character takes three UTF-8 bytes, so the label has 250 characters in 750 bytes. Keeping
  // 200 characters means keeping 600 bytes; a limit counted in bytes would give another result.
  for (int i = 0; i < 250; ++i) label += "字";
  auto catalogue = SummaryModelCatalogue::parse(
      {{"models", {model("m", true, label)}}, {"default_model_id", "m"}});
  ASSERT_TRUE(catalogue);
  EXPECT_EQ(catalogue->entries()[0].label, label.substr(0, 200 * 3));
  EXPECT_EQ(catalogue->entries()[0].wire(),
            json({{"id", "m"}, {"label", label.substr(0, 600)}, {"available", true}}));
}

TEST(SummaryModelCatalogue, ChoiceFromThePreference) {
  // The default b is unavailable on purpose: falling back to it shows that choose does not ask for
  // availability.
  const auto catalogue = *SummaryModelCatalogue::parse(
      {{"models", {model("a"), model("b", false)}}, {"default_model_id", "b"}});
  const std::vector<Entry> listed = {{"a", "モデル", true}, {"b", "モデル", false}};
  struct Case {
    const char* name;
    std::string current;
    json preference;
    std::optional<std::string> selected;  // nothing: out of form
    std::vector<Entry> entries;
  };
  std::vector<Entry> appended = listed;
  // A preferred model that is not listed joins the end of the list, with its id as its label and
  // marked unavailable.
  appended.push_back({"gone", "gone", false});
  const std::vector<Case> cases = {
      {"null keeps a listed selection", "a", {{"model_id", nullptr}}, "a", listed},
      {"null falls back to the default", "gone", {{"model_id", nullptr}}, "b", listed},
      {"listed model", "", {{"model_id", "a"}}, "a", listed},
      {"unlisted model appended", "a", {{"model_id", "gone"}}, "gone", appended},
      {"model with a space", "a", {{"model_id", "a b"}}, std::nullopt, {}},
      {"model starting with -", "a", {{"model_id", "-a"}}, std::nullopt, {}},
      {"missing", "a", json::object(), std::nullopt, {}},
      {"a number", "a", {{"model_id", 3}}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto selection = catalogue.choose(c.current, c.preference);
    ASSERT_EQ(selection.has_value(), c.selected.has_value());
    // Cases out of form have no selection to compare, and dereferencing the empty optional would
    // be undefined.
    if (!selection) continue;
    EXPECT_EQ(selection->selected, *c.selected);
    EXPECT_EQ(selection->entries, c.entries);
  }

  // With neither the current model nor the default in the list, choose still returns a selection,
  // and its id is empty.
  const auto noDefault =
      *SummaryModelCatalogue::parse({{"models", {model("a")}}, {"default_model_id", "zz"}});
  EXPECT_EQ(noDefault.choose("gone", {{"model_id", nullptr}})->selected, "");

  // The list already holds the 100 entries parse allows, so an unlisted model cannot be appended
  // as a 101st. Choosing m99, which is listed, adds nothing and succeeds.
  const auto full = *SummaryModelCatalogue::parse(catalogueOf(100));
  EXPECT_FALSE(full.choose("m0", {{"model_id", "unlisted"}}));
  EXPECT_EQ(full.choose("m0", {{"model_id", "m99"}})->selected, "m99");
}

TEST(SummaryModelCatalogue, SelectableNeedsAnAvailableEntry) {
  // Id a appears twice, first unavailable and then available. The lookup must therefore not stop
  // at the first entry with a matching id.
  const std::vector<Entry> entries = {{"a", "A", false}, {"a", "A2", true}, {"b", "B", false}};
  const json a = "a";
  const json b = "b";
  const json unknown = "c";
  const json number = 1;
  EXPECT_TRUE(SummaryModelCatalogue::selectable(entries, &a));
  EXPECT_FALSE(SummaryModelCatalogue::selectable(entries, &b));
  EXPECT_FALSE(SummaryModelCatalogue::selectable(entries, &unknown));
  EXPECT_FALSE(SummaryModelCatalogue::selectable(entries, &number));
  EXPECT_FALSE(SummaryModelCatalogue::selectable(entries, nullptr));
}

}  // namespace
}  // namespace norvale
