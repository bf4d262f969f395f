/*
 * Exercises the path, body and range checks for draft requests, largely with tables that set a
 * fitting example beside near misses of it. Two UUIDs serve as workspace and item id, and the
 * wrong-workspace cases put the item's id where the workspace belongs. The loops print the case's
 * name or path on failure, since the line number alone would not tell which entry broke.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/BridgeValues.h"
#include "features/drafts/rules/DraftRequestChecks.h"

namespace norvale {
namespace draft_request_checks_test {

using nlohmann::json;

// Passed as the record's workspace in the body checks, so a body has to name this id to fit.
constexpr const char* kWorkspace = "6f1c2a1e-0b8e-4d5e-9a4b-2f3c4d5e6f70";
// Written in lower case, which the canonical form requires: the same id in upper case is refused
// as a path piece below.
constexpr const char* kSource = "16fd2706-8baf-433b-82eb-8c7fada847da";

TEST(DraftRequestChecks, OnlyTheSharedCollectionsCopyPathOfACanonicalIdIsACopy) {
  struct Case {
    std::string path;
    bool copy;
  };
  // The upper-case entry is the same id as kSource, so letter case alone sets it apart from the
  // fitting paths. A fitting path has four pieces; the one without a suffix splits into three and
  // the one ending in "/copies/more" into five.
  const std::vector<Case> cases = {
      {std::string("/v1/templates-recipes/") + kSource + "/copies", true},
      // Empty pieces between slashes are passed over, a trailing one too.
      {std::string("/v1/templates-recipes/") + kSource + "/copies/", true},
      {std::string("//v1/templates-recipes//") + kSource + "/copies", true},
      {"/v1/templates-recipes/16FD2706-8BAF-433B-82EB-8C7FADA847DA/copies", false},
      {std::string("/v1/templates-recipes/") + kSource, false},
      {std::string("/v1/templates-recipes/") + kSource + "/copy", false},
      {std::string("/v2/templates-recipes/") + kSource + "/copies", false},
      {std::string("/v1/recipes/") + kSource + "/copies", false},
      {std::string("/v1/templates-recipes/") + kSource + "/copies/more", false},
      {"/v1/templates-recipes/not-a-uuid/copies", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DraftRequestChecks::isCopyPath(c.path), c.copy) << c.path;
}

TEST(DraftRequestChecks, ASaveBodyNamesExactlyTheRecordsWorkspaceAndBase) {
  // An empty object is enough, because the save check requires the contents key but does not look
  // inside it.
  const json contents = json::object();
  struct Case {
    const char* name;
    json body;
    bool fits;
  };
  // The record's side stays at kWorkspace and base version 3 for the whole table; only the body
  // changes.
  const std::vector<Case> cases = {
      {"as sent",
       {{"workspace_id", kWorkspace}, {"base_version", 3}, {"contents", contents}},
       true},
      {"another base",
       {{"workspace_id", kWorkspace}, {"base_version", 2}, {"contents", contents}},
       false},
      {"another workspace",
       {{"workspace_id", kSource}, {"base_version", 3}, {"contents", contents}},
       false},
      {"a base as text",
       {{"workspace_id", kWorkspace}, {"base_version", "3"}, {"contents", contents}},
       false},
      {"no contents", {{"workspace_id", kWorkspace}, {"base_version", 3}}, false},
      {"an extra key",
       {{"workspace_id", kWorkspace}, {"base_version", 3}, {"contents", contents}, {"x", 1}},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DraftRequestChecks::saveBodyFits(c.body, kWorkspace, 3), c.fits) << c.name;
  }
  // A new item's save is based on version 0.
  EXPECT_TRUE(DraftRequestChecks::saveBodyFits(
      json{{"workspace_id", kWorkspace}, {"base_version", 0}, {"contents", contents}}, kWorkspace,
      0));
}

TEST(DraftRequestChecks, ACopyBodyNamesTheWorkspaceARevisionAndTheName) {
  // The two strings are three and six bytes long, so a byte comparison would refuse the second as
  // a match for the first.
  const std::string composed = "\xE3\x81\x8C";                // が
  const std::string decomposed = "\xE3\x81\x8B\xE3\x82\x99";  // か + voiced mark
  struct Case {
    const char* name;
    json body;
    bool fits;
  };
  // Revisions 1 and 7 both fit, because the check bounds the revision without comparing it with a
  // known one. 0 lies just below the lower bound and kMaxSafeInteger + 1 just above the upper one.
  const std::vector<Case> cases = {
      {"as sent", {{"workspace_id", kWorkspace}, {"source_revision", 1}, {"name", composed}}, true},
      {"the name canonically equivalent",
       {{"workspace_id", kWorkspace}, {"source_revision", 7}, {"name", decomposed}},
       true},
      {"another name",
       {{"workspace_id", kWorkspace}, {"source_revision", 1}, {"name", "x"}},
       false},
      {"revision 0",
       {{"workspace_id", kWorkspace}, {"source_revision", 0}, {"name", composed}},
       false},
      {"a revision beyond the safe range",
       {{"workspace_id", kWorkspace}, {"source_revision", kMaxSafeInteger + 1}, {"name", composed}},
       false},
      {"another workspace",
       {{"workspace_id", kSource}, {"source_revision", 1}, {"name", composed}},
       false},
      {"no revision", {{"workspace_id", kWorkspace}, {"name", composed}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DraftRequestChecks::copyBodyFits(c.body, kWorkspace, composed), c.fits) << c.name;
  }
}

// The last check passes 0 on both sides, so its refusal comes from the lower bound of 1 and not
// from a mismatch.
TEST(DraftRequestChecks, ADeletionBodyExpectsExactlyTheBaseVersion) {
  EXPECT_TRUE(DraftRequestChecks::deletionBodyFits(json{{"expected_version", 4}}, 4));
  EXPECT_FALSE(DraftRequestChecks::deletionBodyFits(json{{"expected_version", 3}}, 4));
  // The digits match, but text is not converted to a number.
  EXPECT_FALSE(DraftRequestChecks::deletionBodyFits(json{{"expected_version", "4"}}, 4));
  EXPECT_FALSE(DraftRequestChecks::deletionBodyFits(json{{"expected_version", 4}, {"x", 1}}, 4));
  EXPECT_FALSE(DraftRequestChecks::deletionBodyFits(json::object(), 4));
  // Nothing saved has version 0, so nothing is deleted from it.
  EXPECT_FALSE(DraftRequestChecks::deletionBodyFits(json{{"expected_version", 0}}, 0));
}

// Both ends belong to the range: 0 and kMaxSafeInteger are accepted and their outer neighbours are
// not. The upper neighbour still fits std::int64_t, so the addition does not overflow.
TEST(DraftRequestChecks, TheSafeRangeIsWhatAJSONReaderKeepsExactly) {
  EXPECT_TRUE(DraftRequestChecks::inSafeRange(0));
  EXPECT_TRUE(DraftRequestChecks::inSafeRange(kMaxSafeInteger));
  EXPECT_FALSE(DraftRequestChecks::inSafeRange(-1));
  EXPECT_FALSE(DraftRequestChecks::inSafeRange(kMaxSafeInteger + 1));
  // The collection is given without a trailing slash, because itemPath adds the separator itself
  // and does not tidy up a second one.
  EXPECT_EQ(DraftRequestChecks::itemPath("/v1/templates-recipes", kSource),
            std::string("/v1/templates-recipes/") + kSource);
}

}  // namespace draft_request_checks_test
}  // namespace norvale
