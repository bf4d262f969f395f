/*
 * Reads selection payloads and compares each resulting member with the value sent, then feeds in
 * payloads that break one rule and expects nothing back. Within a payload the counters differ from
 * each other, as do the two tokens, so a mix-up between keys shows as a failed comparison.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/home/rules/NoteSelectionCommands.h"

// The selection applies a command by these reads' members: a member read
// from the wrong key selects a row the page never named.

namespace norvale {
namespace {

using nlohmann::json;

constexpr const char* kSelectionAnchorToken = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kSelectionRowToken = "16fd2706-8baf-433b-82eb-8c7fada847da";

TEST(NoteSelectionCommands, MembersComeFromTheirOwnKeys) {
  // Both values are run, because a read that ignored the key and returned a constant would pass
  // with one of them.
  for (const bool selected : {false, true}) {
    const auto toggle = NoteSelectionTogglePayload::read(
        {{"epoch", 4}, {"revision", 9}, {"token", kSelectionRowToken}, {"selected", selected}});
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->epoch, 4);
    EXPECT_EQ(toggle->revision, 9);
    EXPECT_EQ(toggle->token, kSelectionRowToken);
    EXPECT_EQ(toggle->selected, selected);

    // The counters are the toggle's swapped round, 9 and 4.
    const auto visible =
        NoteSelectionVisiblePayload::read({{"epoch", 9}, {"revision", 4}, {"selected", selected}});
    ASSERT_TRUE(visible);
    EXPECT_EQ(visible->epoch, 9);
    EXPECT_EQ(visible->revision, 4);
    EXPECT_EQ(visible->selected, selected);
  }
  // Anchor and token have the same type and format, so swapping them in the aggregate would still
  // compile; the two distinct UUIDs expose it.
  const auto range = NoteSelectionRangePayload::read({{"epoch", 2},
                                                      {"revision", 3},
                                                      {"anchorToken", kSelectionAnchorToken},
                                                      {"token", kSelectionRowToken}});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->epoch, 2);
  EXPECT_EQ(range->revision, 3);
  EXPECT_EQ(range->anchorToken, kSelectionAnchorToken);
  EXPECT_EQ(range->token, kSelectionRowToken);
}

TEST(NoteSelectionCommands, AMissingOrExtraKeyOrAWrongValueReadsNothing) {
  // In order: "selected" missing, a key too many, an upper-case token, a number for a boolean, an
  // epoch below 1, and a revision of 2^53, one above the largest integer a double-based reader can
  // tell from its neighbours.
  const json refusedToggles[] = {
      {{"epoch", 4}, {"revision", 9}, {"token", kSelectionRowToken}},
      {{"epoch", 4},
       {"revision", 9},
       {"token", kSelectionRowToken},
       {"selected", true},
       {"anchorToken", kSelectionAnchorToken}},
      {{"epoch", 4},
       {"revision", 9},
       {"token", "16FD2706-8BAF-433B-82EB-8C7FADA847DA"},
       {"selected", true}},
      {{"epoch", 4}, {"revision", 9}, {"token", kSelectionRowToken}, {"selected", 1}},
      {{"epoch", 0}, {"revision", 9}, {"token", kSelectionRowToken}, {"selected", true}},
      {{"epoch", 4},
       {"revision", 9007199254740992},
       {"token", kSelectionRowToken},
       {"selected", true}},
  };
  for (const json& payload : refusedToggles)
    EXPECT_FALSE(NoteSelectionTogglePayload::read(payload)) << payload.dump();
  // A token that is a number, then an anchor left out.
  EXPECT_FALSE(NoteSelectionRangePayload::read(
      {{"epoch", 2}, {"revision", 3}, {"anchorToken", kSelectionAnchorToken}, {"token", 7}}));
  EXPECT_FALSE(NoteSelectionRangePayload::read(
      {{"epoch", 2}, {"revision", 3}, {"token", kSelectionRowToken}}));
  EXPECT_FALSE(NoteSelectionVisiblePayload::read({{"epoch", 9}, {"revision", 4}}));
  // A JSON boolean is not taken for the integer 1.
  EXPECT_FALSE(
      NoteSelectionVisiblePayload::read({{"epoch", 9}, {"revision", true}, {"selected", true}}));
}

}  // namespace
}  // namespace norvale
