/*
 * Checks the reading of navigation payloads in three ways: each struct member comes from the key
 * of its own name, each action yields its own variant alternative, and malformed payloads yield
 * nothing. The payloads are built by `navigationCommand`, which adds valid counters, so a case
 * spells out only the keys it is about.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "features/folders/navigation/FolderNavigationCommands.h"

// The navigation acts on these reads' members: two tokens read from each
// other's keys page a list the page never named, and an action read into
// another action's struct does another thing.

namespace norvale {
namespace {

using nlohmann::json;

// Three tokens that differ only in their last digit, so a member filled from the wrong key shows
// up as unequal. That digit is a letter, which lets a later case change nothing but its case.
constexpr const char* kNavigationTokenA = "00000000-0000-4000-8000-00000000000a";
constexpr const char* kNavigationTokenB = "00000000-0000-4000-8000-00000000000b";
constexpr const char* kNavigationTokenC = "00000000-0000-4000-8000-00000000000c";

// Takes the members by value and adds the counters to that copy. 3 and 7 differ, so an epoch and a
// revision read the wrong way round would fail the first test.
json navigationCommand(json members) {
  members["navigationEpoch"] = 3;
  members["projectionRevision"] = 7;
  return members;
}

TEST(FolderNavigationCommands, MembersComeFromTheirOwnKeys) {
  // Three different tokens under three keys: any two exchanged in the read fail at least two of
  // the expectations below.
  const auto children = FolderNavigationChildrenPagePayload::read(
      navigationCommand({{"rootToken", kNavigationTokenA},
                         {"scopeToken", kNavigationTokenB},
                         {"pageToken", kNavigationTokenC}}));
  ASSERT_TRUE(children);
  EXPECT_EQ(children->epoch, 3);
  EXPECT_EQ(children->revision, 7);
  EXPECT_EQ(children->rootToken, kNavigationTokenA);
  EXPECT_EQ(children->scopeToken, kNavigationTokenB);
  EXPECT_EQ(children->pageToken, kNavigationTokenC);

  // 12 differs from both counters, so a popup revision taken from the epoch (3) or the
  // projection's revision (7) would not pass.
  const auto popupPage =
      FolderNavigationPopupPagePayload::read(navigationCommand({{"popupRevision", 12},
                                                                {"openToken", kNavigationTokenA},
                                                                {"scopeToken", kNavigationTokenB},
                                                                {"pageToken", kNavigationTokenC}}));
  ASSERT_TRUE(popupPage);
  EXPECT_EQ(popupPage->popupRevision, 12);
  EXPECT_EQ(popupPage->openToken, kNavigationTokenA);
  EXPECT_EQ(popupPage->scopeToken, kNavigationTokenB);
  EXPECT_EQ(popupPage->pageToken, kNavigationTokenC);

  const auto roots = FolderNavigationRootsPagePayload::read(
      navigationCommand({{"scopeToken", kNavigationTokenB}, {"pageToken", kNavigationTokenC}}));
  ASSERT_TRUE(roots);
  EXPECT_EQ(roots->scopeToken, kNavigationTokenB);
  EXPECT_EQ(roots->pageToken, kNavigationTokenC);

  // Both values are tried, since a read that ignored the key and gave a constant would pass with
  // one of them.
  for (const bool expanded : {false, true}) {
    const auto toggle = FolderNavigationTogglePayload::read(
        navigationCommand({{"rowToken", kNavigationTokenA}, {"expanded", expanded}}));
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->rowToken, kNavigationTokenA);
    EXPECT_EQ(toggle->expanded, expanded);
  }
  const auto close = FolderNavigationPopupClosePayload::read(
      navigationCommand({{"popupRevision", 4}, {"openToken", kNavigationTokenB}}));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->popupRevision, 4);
  EXPECT_EQ(close->openToken, kNavigationTokenB);
  EXPECT_EQ(
      FolderNavigationPopupOpenPayload::read(navigationCommand({{"openToken", kNavigationTokenC}}))
          ->openToken,
      kNavigationTokenC);
  EXPECT_EQ(FolderNavigationOpenPayload::read(navigationCommand({{"rowToken", kNavigationTokenA}}))
                ->rowToken,
            kNavigationTokenA);
  EXPECT_EQ(FolderNavigationBackPayload::read(navigationCommand({{"backToken", kNavigationTokenB}}))
                ->backToken,
            kNavigationTokenB);
  EXPECT_EQ(
      FolderNavigationRetryPayload::read(navigationCommand({{"scopeToken", kNavigationTokenC}}))
          ->scopeToken,
      kNavigationTokenC);
}

// The index is the position of the struct in the `FolderNavigationCommand` variant, counted from
// 0. Reordering the alternatives there means renumbering the cases here.
TEST(FolderNavigationCommands, EachActionReadsIntoItsOwnStruct) {
  const struct {
    const char* action;
    // nlohmann's JSON type takes a braced list of pairs that each start with a string as an
    // object, which is what lets the rows below be written as plain key and value pairs.
    json members;
    std::size_t index;
  } cases[] = {
      {"FOLDER_NAV_ROOTS_PAGE",
       {{"scopeToken", kNavigationTokenA}, {"pageToken", kNavigationTokenB}},
       0},
      {"FOLDER_NAV_CHILDREN_PAGE",
       {{"rootToken", kNavigationTokenA},
        {"scopeToken", kNavigationTokenB},
        {"pageToken", kNavigationTokenC}},
       1},
      {"FOLDER_NAV_TOGGLE", {{"rowToken", kNavigationTokenA}, {"expanded", true}}, 2},
      {"FOLDER_NAV_POPUP_OPEN", {{"openToken", kNavigationTokenA}}, 3},
      {"FOLDER_NAV_POPUP_CLOSE", {{"popupRevision", 1}, {"openToken", kNavigationTokenA}}, 4},
      {"FOLDER_NAV_POPUP_PAGE",
       {{"popupRevision", 1},
        {"openToken", kNavigationTokenA},
        {"scopeToken", kNavigationTokenB},
        {"pageToken", kNavigationTokenC}},
       5},
      {"FOLDER_NAV_OPEN", {{"rowToken", kNavigationTokenA}}, 6},
      {"FOLDER_NAV_BACK", {{"backToken", kNavigationTokenA}}, 7},
      {"FOLDER_NAV_RETRY", {{"scopeToken", kNavigationTokenA}}, 8},
  };
  for (const auto& c : cases) {
    // Reads through the action's name rather than a struct's own `read`, so the dispatch is tested
    // too. "FOLDER_NAV_OPEN" and "FOLDER_NAV_BACK" both carry one token, and the index tells them
    // apart.
    const auto read = readFolderNavigationCommand(c.action, navigationCommand(c.members));
    ASSERT_TRUE(read) << c.action;
    EXPECT_EQ(read->index(), c.index) << c.action;
    // Another action's payload is not this one's.
    EXPECT_FALSE(readFolderNavigationCommand(c.action,
                                             navigationCommand({{"unrelated", kNavigationTokenA}})))
        << c.action;
  }
  // The same payload would read under "FOLDER_NAV_OPEN", so it is the action's name alone that is
  // refused.
  EXPECT_FALSE(readFolderNavigationCommand("FOLDER_NAV_SOMETHING",
                                           navigationCommand({{"rowToken", kNavigationTokenA}})));
}

TEST(FolderNavigationCommands, WhatTheNavigationCannotTakeReadsNothing) {
  // Each payload has one fault and is otherwise a valid "rowToken" command: no projection
  // revision, an epoch of 0, a token with an upper-case digit, and a key that belongs to another
  // command. The first two are written out because `navigationCommand` would fill in the counters.
  const json refused[] = {
      {{"navigationEpoch", 3}, {"rowToken", kNavigationTokenA}},
      {{"navigationEpoch", 0}, {"projectionRevision", 7}, {"rowToken", kNavigationTokenA}},
      navigationCommand({{"rowToken", "00000000-0000-4000-8000-00000000000A"}}),
      navigationCommand({{"rowToken", kNavigationTokenA}, {"expanded", true}}),
  };
  for (const json& payload : refused)
    EXPECT_FALSE(FolderNavigationOpenPayload::read(payload)) << payload.dump();
  // The number 1 does not stand in for true: "expanded" must be a JSON boolean.
  EXPECT_FALSE(FolderNavigationTogglePayload::read(
      navigationCommand({{"rowToken", kNavigationTokenA}, {"expanded", 1}})));
  // Popup revisions start at 1, so 0 is the nearest value outside the range.
  EXPECT_FALSE(FolderNavigationPopupClosePayload::read(
      navigationCommand({{"popupRevision", 0}, {"openToken", kNavigationTokenA}})));
}

}  // namespace
}  // namespace norvale
