#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/notes/document/rules/NoteDocumentCommands.h"

// The open note's handlers get the payload's members through these reads: a
// number read from the wrong key saves the title under another revision,
// a flag read the wrong way round holds a save back or sends it early.

namespace norvale {
namespace {

constexpr const char* kToken = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

TEST(NoteDocumentCommands, DraftTitleMembersComeFromTheirOwnKeys) {
  for (const bool flush : {false, true}) {
    const auto draft = DraftNoteTitlePayload::read({{"token", kToken},
                                                    {"title", "週次定例"},
                                                    {"revision", 3},
                                                    {"version", 9007199254740991},
                                                    {"flush", flush}});
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->token, kToken);
    EXPECT_EQ(draft->title, "週次定例");
    EXPECT_EQ(draft->revision, 3);
    EXPECT_EQ(draft->version, 9007199254740991);
    EXPECT_EQ(draft->flush, flush);
  }
  EXPECT_FALSE(DraftNoteTitlePayload::read(
      {{"token", kToken}, {"title", ""}, {"revision", 0}, {"version", 1}, {"flush", false}}));
}

TEST(NoteDocumentCommands, KindAndOperation) {
  EXPECT_TRUE(NoteKindPayload::read({{"kind", "RAW"}})->raw);
  EXPECT_FALSE(NoteKindPayload::read({{"kind", "ENHANCED"}})->raw);
  EXPECT_FALSE(NoteKindPayload::read({{"kind", "TRANSCRIPT"}}));

  const auto operation = NoteOperationPayload::read({{"operation", kToken}, {"epoch", 12}});
  ASSERT_TRUE(operation);
  EXPECT_EQ(operation->operation, kToken);
  EXPECT_EQ(operation->epoch, 12);
  EXPECT_FALSE(NoteOperationPayload::read({{"operation", kToken}, {"epoch", 0}}));
}

}  // namespace
}  // namespace norvale
