/*
 * Checks the four payload reads from both sides: good payloads must come out as the right member
 * values, and payloads wrong in one respect must read as nothing. A helper builds a three-key
 * payload around the key under test, so most cases differ from a good one in that value alone.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "features/folders/navigation/NoteFolderCommands.h"

// The note folder panel acts on these reads' members: a choice turned into
// the wrong value pages the wrong way or opens the wrong mode.

namespace norvale {
namespace {

using nlohmann::json;

constexpr const char* kFolderChoiceToken = "16fd2706-8baf-433b-82eb-8c7fada847da";

// The two counters differ so that a read which swapped them would fail the mode cases, which
// compare both.
json notePanel(const char* key, json value) {
  return {{"epoch", 5}, {"revision", 6}, {key, std::move(value)}};
}

TEST(NoteFolderCommands, ChoicesBecomeTheirValues) {
  const struct {
    const char* mode;
    bool create;
  } modes[] = {{"PICKER", false}, {"CREATE", true}};
  for (const auto& [mode, create] : modes) {
    const auto payload = NoteFolderModePayload::read(notePanel("mode", mode));
    ASSERT_TRUE(payload) << mode;
    EXPECT_EQ(payload->create, create) << mode;
    EXPECT_EQ(payload->epoch, 5);
    EXPECT_EQ(payload->revision, 6);
  }
  const struct {
    const char* direction;
    bool next;
  } directions[] = {{"NEXT", true}, {"PREVIOUS", false}};
  for (const auto& [direction, next] : directions) {
    const auto payload = NoteFolderPagePayload::read(notePanel("direction", direction));
    ASSERT_TRUE(payload) << direction;
    EXPECT_EQ(payload->next, next) << direction;
  }
  EXPECT_EQ(NoteFolderChoicePayload::read(notePanel("token", kFolderChoiceToken))->token,
            kFolderChoiceToken);
  // The outer spaces come back too: the read judges the name but does not trim it.
  EXPECT_EQ(NoteFolderCreatePayload::read(notePanel("name", " 議事録 "))->name, " 議事録 ");
}

TEST(NoteFolderCommands, WhatThePanelCannotTakeReadsNothing) {
  EXPECT_FALSE(NoteFolderModePayload::read(notePanel("mode", "picker")));
  EXPECT_FALSE(NoteFolderPagePayload::read(notePanel("direction", "FIRST")));
  EXPECT_FALSE(NoteFolderChoicePayload::read(notePanel("token", "not-a-token")));
  // A name no folder can be saved with, and one over 100 scalars.
  EXPECT_FALSE(NoteFolderCreatePayload::read(notePanel("name", "   ")));
  EXPECT_FALSE(NoteFolderCreatePayload::read(notePanel("name", std::string(101, 'a'))));
  // Valid but for a fourth key, which shows that the key set must match exactly.
  json extra = notePanel("mode", "CREATE");
  extra["token"] = kFolderChoiceToken;
  EXPECT_FALSE(NoteFolderModePayload::read(extra));
  // Counters start at 1, so a revision of 0 is refused.
  EXPECT_FALSE(NoteFolderPagePayload::read({{"epoch", 5}, {"revision", 0}, {"direction", "NEXT"}}));
  EXPECT_FALSE(NoteFolderChoicePayload::read({{"epoch", 5}, {"token", kFolderChoiceToken}}));
}

}  // namespace
}  // namespace norvale
