/*
 * Exercises validateSummaryTemplates with pages that start out valid and are then altered, mostly
 * in one place. baseCatalogue and versioned build the page, item and detailOf build what goes into
 * it, and catalogueAccepted turns the outcome into a bool. The first test covers the key sets of
 * the schema versions, the second the contents: items, selection, detail and save operation. When
 * adding a case, keep the rest of the page valid, or the refusal may come from another rule.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/BridgeFailure.h"
#include "features/summaries/rules/SummaryTemplateCatalogue.h"

namespace norvale {
namespace {

using nlohmann::json;

const char kTemplate[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
// It differs from kTemplate, so it also serves as the id of some other template in the save
// operation cases.
const char kSection[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Gives a distinct id for each number: the last group is the number in 12 lower-case hexadecimal
// digits, so 10 ends in 00000000000a. The text has 36 characters, and the 37th place holds the
// terminator.
std::string templateID(int i) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", i);
  return text;
}

// The ten keys required when there is no "schemaVersion". The lists and nullable parts are empty,
// so a case adds just what it is about.
json baseCatalogue() {
  return json{
      {"revision", 0},     {"selectionRevision", 0}, {"loading", false},       {"status", ""},
      {"query", ""},       {"category", nullptr},    {"items", json::array()}, {"hasMore", false},
      {"detail", nullptr}, {"selection", nullptr}};
}

// Adds the keys of versions 2, 3 and 4 step by step. Other numbers are tested by overwriting
// "schemaVersion" afterwards, which leaves an otherwise valid key set.
json versioned(int version) {
  json c = baseCatalogue();
  c["schemaVersion"] = version;
  c["tab"] = "DISCOVER";
  c["editingAvailable"] = true;
  if (version >= 3) c["canPrevious"] = false;
  if (version == 4) {
    // Saving is off and no operation runs, so a save case has to switch on "saveAvailable" itself.
    c["saveAvailable"] = false;
    c["saveOperation"] = nullptr;
  }
  return c;
}

// Version 0 stands for a page without "schemaVersion", whose items carry neither origin nor
// capabilities. The origin is USER because that allows "canEdit" to be true.
json item(const std::string& id, int version) {
  json i = {
      {"id", id}, {"version", 1}, {"name", "定例"}, {"description", ""}, {"category", "TEAM"}};
  if (version) {
    i["origin"] = "USER";
    i["canEdit"] = true;
    i["canCopy"] = true;
  }
  if (version == 4) i["saved"] = false;
  return i;
}

// Builds a detail with one section. It is curated and so not editable, and its id is kTemplate,
// which the save operation cases refer to. The three texts are parameters because their limits and
// the shared budget are tested through them.
json detailOf(int version, std::string context = "会議の背景", std::string title = "決定事項",
              std::string instruction = "決まったことを書く") {
  json d = {
      {"id", kTemplate},
      {"version", 2},
      {"name", "定例"},
      {"description", ""},
      {"meetingContext", std::move(context)},
      {"sections",
       {{{"id", kSection}, {"title", std::move(title)}, {"instruction", std::move(instruction)}}}}};
  if (version) {
    d["origin"] = "CURATED";
    d["canEdit"] = false;
    d["canCopy"] = true;
  }
  if (version == 4) d["saved"] = true;
  return d;
}

// Only BridgeFailure counts as a refusal, and its kind must be badFrame. An exception of another
// type, such as a json error from an unguarded lookup, leaves this function and fails the test.
bool catalogueAccepted(const json& value) {
  try {
    validateSummaryTemplates(value);
    return true;
  } catch (const BridgeFailure& failure) {
    EXPECT_EQ(failure.kind(), BridgeFailure::Kind::badFrame);
    return false;
  }
}

TEST(SummaryTemplateCatalogue, KeySetsFollowTheSchemaVersion) {
  struct Case {
    const char* name;
    // A function rather than a value, so each page is built afresh when its case runs.
    std::function<json()> value;
    bool accepted;
  };
  std::vector<Case> cases = {
      {"base", [] { return baseCatalogue(); }, true},
      {"base with tab",
       [] {
         json c = baseCatalogue();
         // The tab belongs to the versioned key sets, so a page without "schemaVersion" may not
         // carry it.
         c["tab"] = "MINE";
         return c;
       },
       false},
      {"base with loadFailed",
       [] {
         json c = baseCatalogue();
         c["loadFailed"] = true;
         return c;
       },
       true},
      {"loadFailed 0",
       [] {
         json c = versioned(4);
         c["loadFailed"] = 0;
         return c;
       },
       false},
      {"version 2", [] { return versioned(2); }, true},
      {"version 3", [] { return versioned(3); }, true},
      {"version 4", [] { return versioned(4); }, true},
      {"version 1",
       [] {
         json c = versioned(2);
         // The keys stay those of version 2, so only the number is at fault.
         c["schemaVersion"] = 1;
         return c;
       },
       false},
      {"version 5",
       [] {
         json c = versioned(4);
         c["schemaVersion"] = 5;
         return c;
       },
       false},
      {"version \"2\"",
       [] {
         json c = versioned(2);
         // The key is present but holds no integer. This must not pass as a page without a
         // version.
         c["schemaVersion"] = "2";
         return c;
       },
       false},
      {"version 2 with canPrevious",
       [] {
         json c = versioned(2);
         c["canPrevious"] = true;
         return c;
       },
       false},
      {"version 3 without canPrevious",
       [] {
         json c = versioned(3);
         // From version 3 on this key is required, whereas the case above shows that version 2
         // refuses it.
         c.erase("canPrevious");
         return c;
       },
       false},
      {"version 3 with saveAvailable",
       [] {
         json c = versioned(3);
         c["saveAvailable"] = true;
         return c;
       },
       false},
      {"not an object", [] { return json(nullptr); }, false},
      {"category null", [] { return baseCatalogue(); }, true},
      {"category lower case",
       [] {
         json c = baseCatalogue();
         c["category"] = "team";
         return c;
       },
       false},
  };
  // The case name is printed with a failed expectation, and the loop goes on to the remaining
  // cases.
  for (const Case& c : cases) EXPECT_EQ(catalogueAccepted(c.value()), c.accepted) << c.name;
}

TEST(SummaryTemplateCatalogue, ItemsSelectionAndDetail) {
  struct Case {
    const char* name;
    std::function<json()> value;
    bool accepted;
  };
  auto withItems = [](int count, int version) {
    json c = version ? versioned(version) : baseCatalogue();
    // Each item gets its own id, so 21 items are refused for their number and not for a repeated
    // id.
    for (int i = 0; i < count; ++i) c["items"].push_back(item(templateID(i), version));
    return c;
  };
  std::vector<Case> cases = {
      {"20 items", [&] { return withItems(20, 4); }, true},
      {"21 items", [&] { return withItems(21, 4); }, false},
      {"two items with one id",
       [&] {
         json c = withItems(1, 2);
         // The second item is a copy of the first and valid on its own; only the shared id is
         // wrong.
         c["items"].push_back(c["items"][0]);
         return c;
       },
       false},
      {"item category null",
       [&] {
         json c = withItems(1, 0);
         // The category of the page may be null, meaning no filter, but a listed template must
         // have one.
         c["items"][0]["category"] = nullptr;
         return c;
       },
       false},
      {"curated item that can be edited",
       [&] {
         json c = withItems(1, 3);
         // item leaves "canEdit" true, which is allowed for USER and forbidden for CURATED.
         c["items"][0]["origin"] = "CURATED";
         return c;
       },
       false},
      {"user item that can be edited", [&] { return withItems(1, 3); }, true},
      {"blank item name",
       [&] {
         json c = withItems(1, 0);
         // A space, a newline and an ideographic space: a name made of these counts as blank even
         // though it is not empty.
         c["items"][0]["name"] = " \n\u3000";
         return c;
       },
       false},
      {"item version 0",
       [&] {
         json c = withItems(1, 0);
         c["items"][0]["version"] = 0;
         return c;
       },
       false},
      {"item without saved in version 4",
       [&] {
         json c = withItems(1, 4);
         // Version 4 requires "saved" on each item as well as the save keys on the page.
         c["items"][0].erase("saved");
         return c;
       },
       false},
      {"selection",
       [] {
         json c = baseCatalogue();
         c["selection"] = {
             {"id", kTemplate}, {"version", 1}, {"name", "a"}, {"availability", "CHANGED"}};
         return c;
       },
       true},
      {"selection availability",
       [] {
         json c = baseCatalogue();
         c["selection"] = {
             {"id", kTemplate}, {"version", 1}, {"name", "a"}, {"availability", "GONE"}};
         return c;
       },
       false},
      {"detail",
       [] {
         json c = versioned(4);
         c["detail"] = detailOf(4);
         return c;
       },
       true},
      {"detail with generationMode",
       [] {
         json c = versioned(2);
         json d = detailOf(2);
         d["generationMode"] = "ADAPTIVE";
         c["detail"] = d;
         return c;
       },
       true},
      {"detail with another generationMode",
       [] {
         json c = versioned(2);
         json d = detailOf(2);
         d["generationMode"] = "FREE";
         c["detail"] = d;
         return c;
       },
       false},
      {"detail without sections",
       [] {
         json c = baseCatalogue();
         json d = detailOf(0);
         d["sections"] = json::array();
         c["detail"] = d;
         return c;
       },
       false},
      {"detail with 31 sections",
       [] {
         json c = baseCatalogue();
         json d = detailOf(0);
         d["sections"] = json::array();
         // The texts are one character long to keep the budget small: a context of 5 plus 31 times
         // 8 is 253, far below 20000. Only the number of sections can refuse this page.
         for (int i = 0; i < 31; ++i)
           d["sections"].push_back({{"id", templateID(i)}, {"title", "t"}, {"instruction", "i"}});
         c["detail"] = d;
         return c;
       },
       false},
      {"detail with 30 sections",
       [] {
         json c = baseCatalogue();
         json d = detailOf(0);
         d["sections"] = json::array();
         // Thirty is the highest number allowed; together with the 31 above it fixes the limit
         // from both sides.
         for (int i = 0; i < 30; ++i)
           d["sections"].push_back({{"id", templateID(i)}, {"title", "t"}, {"instruction", "i"}});
         c["detail"] = d;
         return c;
       },
       true},
      {"two sections with one id",
       [] {
         json c = baseCatalogue();
         json d = detailOf(0);
         // The copied section is valid in itself, so the refusal comes from its repeated id.
         d["sections"].push_back(d["sections"][0]);
         c["detail"] = d;
         return c;
       },
       false},
      {"blank section title",
       [] {
         json c = baseCatalogue();
         c["detail"] = detailOf(0, "背景", "  ");
         return c;
       },
       false},
      {"empty instruction",
       [] {
         json c = baseCatalogue();
         c["detail"] = detailOf(0, "背景", "t", "");
         return c;
       },
       false},
      {"blank meeting context",
       [] {
         json c = baseCatalogue();
         c["detail"] = detailOf(0, "   ");
         return c;
       },
       false},
      {"meeting context over 10000 scalars",
       [] {
         json c = baseCatalogue();
         // The context has 19992 characters, and the section adds 6 + 1 + 1, which makes the
         // budget exactly 20000. The budget is thus kept, and the refusal can come only from the
         // context's own limit of 10000.
         c["detail"] = detailOf(0, std::string(9992, 'x') + std::string(10000, 'y'), "t", "i");
         return c;
       },
       false},
      {"prompt budget exactly at the limit",
       [] {
         // 10000 context + 6 + 100 + 2000 per section fills it with 4 sections
         // at 8424 and one more of 6 + 1 + 1569 to 20000.
         json c = baseCatalogue();
         json d = detailOf(0, std::string(10000, 'x'));
         d["sections"] = json::array();
         for (int i = 0; i < 4; ++i)
           d["sections"].push_back({{"id", templateID(i)},
                                    {"title", std::string(100, 't')},
                                    {"instruction", std::string(2000, 'i')}});
         // Id 9 stays clear of the ids 0 to 3 used in the loop; a repeated id would refuse the
         // page whatever its budget.
         d["sections"].push_back(
             {{"id", templateID(9)}, {"title", "t"}, {"instruction", std::string(1569, 'i')}});
         c["detail"] = d;
         return c;
       },
       true},
      {"prompt budget one over",
       [] {
         json c = baseCatalogue();
         json d = detailOf(0, std::string(10000, 'x'));
         d["sections"] = json::array();
         for (int i = 0; i < 4; ++i)
           d["sections"].push_back({{"id", templateID(i)},
                                    {"title", std::string(100, 't')},
                                    {"instruction", std::string(2000, 'i')}});
         // One character more than in the case before, which brings the sum to 20001.
         d["sections"].push_back(
             {{"id", templateID(9)}, {"title", "t"}, {"instruction", std::string(1570, 'i')}});
         c["detail"] = d;
         return c;
       },
       false},
      {"save operation without saveAvailable",
       [] {
         json c = versioned(4);
         c["detail"] = detailOf(4);
         // The operation matches the detail, but versioned leaves "saveAvailable" false, and no
         // operation may be shown then.
         c["saveOperation"] = {{"itemId", kTemplate}, {"desired", true}, {"state", "SAVING"}};
         return c;
       },
       false},
      {"save operation for the curated detail",
       [] {
         json c = versioned(4);
         c["saveAvailable"] = true;
         c["detail"] = detailOf(4);
         c["saveOperation"] = {{"itemId", kTemplate}, {"desired", true}, {"state", "RETRY"}};
         return c;
       },
       true},
      {"save operation for another template",
       [] {
         json c = versioned(4);
         c["saveAvailable"] = true;
         c["detail"] = detailOf(4);
         // The id is a valid UUID but not that of the detail on show.
         c["saveOperation"] = {{"itemId", kSection}, {"desired", true}, {"state", "SAVING"}};
         return c;
       },
       false},
      {"save operation for a user detail",
       [] {
         json c = versioned(4);
         c["saveAvailable"] = true;
         json d = detailOf(4);
         // A user template with "canEdit" false is a valid detail, so what is refused here is
         // saving a template that is not curated.
         d["origin"] = "USER";
         c["detail"] = d;
         c["saveOperation"] = {{"itemId", kTemplate}, {"desired", false}, {"state", "SAVING"}};
         return c;
       },
       false},
      {"save operation without a detail",
       [] {
         json c = versioned(4);
         c["saveAvailable"] = true;
         // The detail is still null from baseCatalogue, so the operation has nothing to refer to.
         c["saveOperation"] = {{"itemId", kTemplate}, {"desired", false}, {"state", "SAVING"}};
         return c;
       },
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(catalogueAccepted(c.value()), c.accepted) << c.name;
}

}  // namespace
}  // namespace norvale
