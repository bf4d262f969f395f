/*
 * Checks the payload reads from three sides: members come from their own keys, sample actions land
 * in the right variant alternative, and malformed payloads give nothing. filesCommand supplies a
 * valid head, so a case adds just the members it is about, and a refusal comes from those or from
 * a head broken on purpose.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "features/folders/files/FolderFilesPayloads.h"

// The documents screen acts on these reads' members: a member read from the
// wrong key acts on a document or modal the page never named, and an action
// read into another action's struct does another thing.

namespace norvale {
namespace {

using nlohmann::json;

// The three ids differ from one another, so a member read from the wrong key shows up as the wrong
// value. Their hex letters are lower case, as the reads require.
constexpr const char* kFilesFolder = "00000000-0000-4000-8000-0000000000f1";
constexpr const char* kFilesDocument = "00000000-0000-4000-8000-0000000000d1";
constexpr const char* kFilesModal = "00000000-0000-4000-8000-0000000000e1";

// Takes its members by value, so the caller's JSON stays as it was. Epoch 4 and revision 11
// differ, which makes a swap of the two counters visible.
json filesCommand(json members = json::object()) {
  members["folderID"] = kFilesFolder;
  members["epoch"] = 4;
  members["revision"] = 11;
  return members;
}

TEST(FolderFilesPayloads, MembersComeFromTheirOwnKeys) {
  const auto bare = FolderFilesPayload::read(filesCommand());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->head.folderID, kFilesFolder);
  EXPECT_EQ(bare->head.epoch, 4);
  EXPECT_EQ(bare->head.revision, 11);

  // The spaces around the word must survive: the read hands the query on untrimmed.
  EXPECT_EQ(FolderFilesSearchPayload::read(filesCommand({{"query", " 議事 "}}))->query, " 議事 ");
  EXPECT_EQ(FolderFilesPagePayload::read(filesCommand({{"direction", "FIRST"}}))->direction,
            "FIRST");
  EXPECT_EQ(FolderFilesDocumentPayload::read(filesCommand({{"id", kFilesDocument}}))->id,
            kFilesDocument);
  EXPECT_EQ(FolderFilesModalPayload::read(filesCommand({{"modalToken", kFilesModal}}))->modalToken,
            kFilesModal);
  // Both values are tried, since a read that gave a constant would pass with one of them.
  for (const bool selected : {false, true}) {
    const auto select = FolderFilesSelectPayload::read(
        filesCommand({{"id", kFilesDocument}, {"selected", selected}}));
    ASSERT_TRUE(select);
    EXPECT_EQ(select->id, kFilesDocument);
    EXPECT_EQ(select->selected, selected);
  }
  const struct {
    const char* choice;
    bool useCurrent;
  } choices[] = {{"KEEP_LOCAL", false}, {"USE_CURRENT", true}};
  for (const auto& [choice, useCurrent] : choices) {
    const auto resolve = FolderFilesResolvePayload::read(
        filesCommand({{"modalToken", kFilesModal}, {"choice", choice}}));
    ASSERT_TRUE(resolve) << choice;
    EXPECT_EQ(resolve->modalToken, kFilesModal);
    EXPECT_EQ(resolve->useCurrent, useCurrent) << choice;
  }
  // dirty and composing are given opposite values, so exchanging the two flags fails in both
  // rounds.
  for (const bool flag : {false, true}) {
    const auto status = FolderFilesTextStatusPayload::read(filesCommand(
        {{"token", kFilesModal}, {"draftRevision", 6}, {"dirty", flag}, {"composing", !flag}}));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->token, kFilesModal);
    EXPECT_EQ(status->draftRevision, 6);
    EXPECT_EQ(status->dirty, flag);
    EXPECT_EQ(status->composing, !flag);
  }
  // Title and text differ so that an exchange is caught, and the line break shows that a text of
  // several lines is accepted.
  const auto draft = FolderFilesTextPayload::read(filesCommand({{"token", kFilesModal},
                                                                {"draftRevision", 3},
                                                                {"title", "題"},
                                                                {"text", "本文\n二行目"},
                                                                {"composing", false}}));
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->token, kFilesModal);
  EXPECT_EQ(draft->draftRevision, 3);
  EXPECT_EQ(draft->title, "題");
  EXPECT_EQ(draft->text, "本文\n二行目");
}

TEST(FolderFilesPayloads, EachActionReadsIntoItsShape) {
  // index is the position of the expected struct in FolderFilesCommand, counted from 0: the bare
  // payload is 0, the search 1, the selection 5. Reordering the variant's types means renumbering
  // this table. The empty query is deliberate, as a search may be empty.
  const struct {
    const char* action;
    json members;
    std::size_t index;
  } cases[] = {
      {"FILES_OPEN", json::object(), 0},
      {"FILES_CLEAR_SELECTION", json::object(), 0},
      {"FILES_SEARCH", {{"query", ""}}, 1},
      {"FILES_PAGE", {{"direction", "NEXT"}}, 2},
      {"FILES_RETRY", {{"id", kFilesDocument}}, 3},
      {"FILES_DOWNLOAD", {{"id", kFilesDocument}}, 3},
      {"FILES_TEXT_DISCARD", {{"modalToken", kFilesModal}}, 4},
      {"FILES_SELECT", {{"id", kFilesDocument}, {"selected", true}}, 5},
      {"FILES_TEXT_RESOLVE", {{"modalToken", kFilesModal}, {"choice", "KEEP_LOCAL"}}, 6},
      {"FILES_TEXT_STATUS",
       {{"token", kFilesModal}, {"draftRevision", 1}, {"dirty", false}, {"composing", false}},
       7},
  };
  for (const auto& c : cases) {
    const auto read = readFolderFilesCommand(c.action, filesCommand(c.members));
    ASSERT_TRUE(read) << c.action;
    EXPECT_EQ(read->index(), c.index) << c.action;
    // The same action with a key it does not know must read as nothing. For "FILES_OPEN" the extra
    // key alone is the reason; for "FILES_SEARCH" the query is absent as well.
    EXPECT_FALSE(readFolderFilesCommand(c.action, filesCommand({{"unrelated", 1}}))) << c.action;
  }
  // The editor's save comes only on its own channel.
  EXPECT_FALSE(readFolderFilesCommand("FILES_TEXT_SAVE", filesCommand()));
}

TEST(FolderFilesPayloads, WhatTheScreenCannotTakeReadsNothing) {
  json upperFolder = filesCommand();
  // Differs from kFilesFolder in the case of one letter, so it is the lower-case rule that refuses
  // it.
  upperFolder["folderID"] = "00000000-0000-4000-8000-0000000000F1";
  json noRevision = filesCommand();
  noRevision.erase("revision");
  // One broken rule per payload: an upper-case folder id, an absent head key, and an id that a
  // bare command does not take.
  for (const json& payload : {upperFolder, noRevision, filesCommand({{"id", kFilesDocument}})})
    EXPECT_FALSE(FolderFilesPayload::read(payload)) << payload.dump();
  EXPECT_FALSE(FolderFilesPagePayload::read(filesCommand({{"direction", "LAST"}})));
  // 201 letters are one more than the title search admits.
  EXPECT_FALSE(FolderFilesSearchPayload::read(filesCommand({{"query", std::string(201, 'a')}})));
  // Both keys are present and the token is valid, so the unknown choice is what refuses it.
  EXPECT_FALSE(FolderFilesResolvePayload::read(
      filesCommand({{"modalToken", kFilesModal}, {"choice", "MERGE"}})));
  // A draft still being composed is not saved.
  EXPECT_FALSE(FolderFilesTextPayload::read(filesCommand({{"token", kFilesModal},
                                                          {"draftRevision", 3},
                                                          {"title", "題"},
                                                          {"text", "本文"},
                                                          {"composing", true}})));
}

}  // namespace
}  // namespace norvale
