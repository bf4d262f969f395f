/*
 * Checks which records become an open note and what its typed values are when the fields are well
 * typed, mistyped or withdrawn, then checks that note kinds survive a round trip through their
 * service spelling.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "features/notes/document/rules/NoteKind.h"
#include "features/notes/document/rules/OpenNote.h"

namespace norvale {
namespace {

using nlohmann::json;

constexpr const char* kNote = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";

TEST(OpenNote, OnlyARecordWithATextIdOpens) {
  // Each row carries a name that is printed on failure, because the loop reports the same line for
  // every case.
  const struct {
    const char* name;
    json record;
    bool opens;
  } cases[] = {
      {"an object with a text id", {{"id", kNote}}, true},
      {"no id", {{"workspace_id", kWorkspace}}, false},
      {"a numeric id", {{"id", 7}}, false},
      {"a null id", {{"id", nullptr}}, false},
      {"an empty object", json::object(), false},
      {"an array", json::array({kNote}), false},
      {"a text", kNote, false},
  };
  for (const auto& c : cases) {
    const std::optional<OpenNote> note = OpenNote::read(c.record);
    EXPECT_EQ(note.has_value(), c.opens) << c.name;
    // A refused record gives an empty optional, so the id may be read only behind this guard.
    if (note) EXPECT_EQ(note->id(), kNote) << c.name;
  }
}

TEST(OpenNote, ReadsTheValuesItIsAskedAboutOnlyWhenWellTyped) {
  // "summary_read" holds the text "yes", which must count as no right: only the boolean true
  // grants. "delete_note" is absent and must be refused in the same way.
  const std::optional<OpenNote> full = OpenNote::read(
      {{"id", kNote},
       {"workspace_id", kWorkspace},
       {"can_manage", true},
       {"meeting_generation", 4},
       {"version", 9},
       {"effective_access", {{"edit_note", true}, {"raw_read", false}, {"summary_read", "yes"}}}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->workspace(), kWorkspace);
  EXPECT_TRUE(full->canManage());
  EXPECT_EQ(full->generation(), 4);
  EXPECT_EQ(full->version(), 9);
  EXPECT_TRUE(full->grants("edit_note"));
  EXPECT_FALSE(full->grants("raw_read"));
  EXPECT_FALSE(full->grants("summary_read"));
  EXPECT_FALSE(full->grants("delete_note"));

  // Every field but the id has a wrong type or range: -1 lies below the lowest generation and 1.5
  // is no integer. The note still opens, with those values empty or false.
  const std::optional<OpenNote> mistyped = OpenNote::read({{"id", kNote},
                                                           {"workspace_id", 3},
                                                           {"can_manage", "true"},
                                                           {"meeting_generation", -1},
                                                           {"version", 1.5},
                                                           {"effective_access", true}});
  ASSERT_TRUE(mistyped);
  EXPECT_EQ(mistyped->workspace(), std::nullopt);
  EXPECT_FALSE(mistyped->canManage());
  EXPECT_EQ(mistyped->generation(), std::nullopt);
  EXPECT_EQ(mistyped->version(), std::nullopt);
  EXPECT_FALSE(mistyped->grants("edit_note"));
}

TEST(OpenNote, AWithdrawnManageRightShowsInTheRecordTheShellReads) {
  std::optional<OpenNote> note = OpenNote::read({{"id", kNote}, {"can_manage", true}});
  ASSERT_TRUE(note);
  // A full copy taken before the withdrawal, so the later inequality compares two separate
  // records.
  const OpenNote before = *note;
  note->withdrawManage();
  EXPECT_FALSE(note->canManage());
  EXPECT_EQ(note->record().at("can_manage"), false);
  EXPECT_NE(*note, before);
  // A withdrawn note equals one that arrived without the right, and the order in which the keys
  // were written does not matter.
  EXPECT_EQ(*note, *OpenNote::read({{"can_manage", false}, {"id", kNote}}));
}

TEST(NoteKind, ReadsOnlyTheServiceSpellingsAndWritesThemBack) {
  for (const NoteKind kind : {NoteKind::raw, NoteKind::enhanced})
    EXPECT_EQ(noteKind(rawValue(kind)), kind);
  EXPECT_EQ(rawValue(NoteKind::raw), "RAW");
  EXPECT_EQ(rawValue(NoteKind::enhanced), "ENHANCED");
  // Case and trailing spaces count: "RAW " is refused although "RAW" is read.
  for (const char* text : {"raw", "Enhanced", "RAW ", ""})
    EXPECT_EQ(noteKind(text), std::nullopt) << text;
}

}  // namespace
}  // namespace norvale
