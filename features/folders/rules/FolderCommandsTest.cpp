/*
 * Checks how JSON payloads become typed folder commands, through three tests. One proves that
 * values land in their own members, one that the action string picks the variant alternative, one
 * that a payload breaking a single rule is refused. Small builders produce well-formed JSON with
 * fixed numbers and matching helpers expect those numbers back, so builder and helper change
 * together. Nearly everything goes through readFolderCommand, which exercises the dispatch as well
 * as the read; the chat layout payload is read directly because it is no alternative of
 * FolderCommand.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "features/folders/rules/FolderCommands.h"
#include "features/folders/rules/FolderWire.h"

// The folders pane acts on these reads' members: a member read from the
// wrong key acts on a folder, form or preview the page never named, and an
// action read into another action's struct does another thing.

namespace norvale {
namespace {

using nlohmann::json;

// The two UUIDs differ near their end, so an id filled from a token's key, or the reverse, fails
// the comparison. Both are in the lower-case form the reads demand; the refusal test spells the
// folder's with a capital F to break that rule.
constexpr const char* kCommandFolder = "00000000-0000-4000-8000-0000000000f1";
constexpr const char* kCommandToken = "00000000-0000-4000-8000-0000000000e1";

// A command posted at folder epoch 3 against projection revision 7, with
// `members` beside.
json positioned(json members = json::object()) {
  // Assignment by key replaces a value already there, so a caller cannot pass its own epoch or
  // revision through here. A case that needs a bad one patches the result afterwards.
  members["folderEpoch"] = 3;
  members["projectionRevision"] = 7;
  return members;
}

// Adds a complete, valid draft to the members given. The numbers and flag differ from the struct's
// defaults (1 and false), so a member left unread shows up, and the non-ASCII text must come back
// byte for byte.
json draftMembers(json members) {
  // An empty pair of braces arrives as a null value, which the first keyed assignment turns into
  // an object; that is why draftMembers({}) works.
  members["draftRevision"] = 5;
  members["name"] = "名前";
  members["icon"] = "📁";
  members["description"] = "説明";
  members["composing"] = true;
  return members;
}

// Reads through the dispatch and unwraps the alternative expected. On failure it records the error
// and hands back a default payload, so the caller goes on; its later expectations of 3, 7 or 9
// then fail too, since revisions default to 1.
template <typename Payload>
Payload readAs(std::string_view action, const json& payload) {
  std::optional<FolderCommand> command = readFolderCommand(action, payload);
  EXPECT_TRUE(command) << action << " " << payload.dump();
  if (!command) return {};
  // Yields null when the variant holds another alternative, which catches an action bound to a
  // struct of the same shape.
  const Payload* read = std::get_if<Payload>(&*command);
  EXPECT_NE(read, nullptr) << action << " read into another struct";
  return read ? *read : Payload{};
}

// Epoch and revision are given different values, so swapping the two keys in a read fails both
// lines.
void expectPosition(const FolderPanePosition& position) {
  EXPECT_EQ(position.folderEpoch, 3);
  EXPECT_EQ(position.projectionRevision, 7);
}

void expectDraft(const FolderDraftFields& draft) {
  EXPECT_EQ(draft.draftRevision, 5);
  EXPECT_EQ(draft.name, "名前");
  EXPECT_EQ(draft.icon, "📁");
  EXPECT_EQ(draft.description, "説明");
  EXPECT_TRUE(draft.composing);
}

// Within one payload each number is distinct: a move query carries 3, 7, 9 and 4, so a member read
// from a neighbour's key cannot pass unnoticed.
TEST(FolderCommands, MembersComeFromTheirOwnKeys) {
  const auto draft = readAs<FolderCommitPayload>(
      "FOLDER_COMMIT", draftMembers({{"folderEpoch", 3}, {"modalRevision", 9}}));
  // The draft payloads hold the epoch directly and have no projection revision, so expectPosition
  // does not apply to them.
  EXPECT_EQ(draft.folderEpoch, 3);
  EXPECT_EQ(draft.modalRevision, 9);
  expectDraft(draft.draft);

  const auto settings = readAs<FolderSettingsSavePayload>(
      "FOLDER_SETTINGS_SAVE", positioned(draftMembers({{"modalRevision", 9}})));
  expectPosition(settings.position);
  EXPECT_EQ(settings.modalRevision, 9);
  expectDraft(settings.draft);

  // The spaces around the query must survive: the read hands the text on untrimmed.
  const auto query =
      readAs<FolderQueryPayload>("FOLDER_QUERY", {{"folderEpoch", 3}, {"query", " 議 "}});
  EXPECT_EQ(query.folderEpoch, 3);
  EXPECT_EQ(query.query, " 議 ");

  const auto open = readAs<OpenFolderPayload>(
      "OPEN_FOLDER", positioned({{"id", kCommandFolder}, {"navigationToken", kCommandToken}}));
  expectPosition(open.position);
  EXPECT_EQ(open.id, kCommandFolder);
  // Comparing the optional with a string holds just when a token is present and equal. The next
  // check covers the absent key, which is accepted and leaves the optional empty.
  EXPECT_EQ(open.navigationToken, kCommandToken);
  EXPECT_FALSE(readAs<OpenFolderPayload>("OPEN_FOLDER", positioned({{"id", kCommandFolder}}))
                   .navigationToken.has_value());

  const auto select = readAs<FolderSelectPayload>(
      "FOLDER_SELECT", positioned({{"id", kCommandFolder}, {"selected", true}}));
  EXPECT_EQ(select.id, kCommandFolder);
  EXPECT_TRUE(select.selected);

  // FIRST is valid here because the target is NOTES; the same direction with FOLDERS is refused in
  // the last test.
  const auto page = readAs<FolderPagePayload>(
      "FOLDER_PAGE", positioned({{"target", "NOTES"}, {"direction", "FIRST"}}));
  EXPECT_EQ(page.target, "NOTES");
  EXPECT_EQ(page.direction, "FIRST");

  const auto moveQuery = readAs<FolderMoveQueryPayload>(
      "FOLDER_MOVE_QUERY",
      positioned(
          {{"modalRevision", 9}, {"queryRevision", 4}, {"query", "議"}, {"composing", true}}));
  EXPECT_EQ(moveQuery.modalRevision, 9);
  EXPECT_EQ(moveQuery.queryRevision, 4);
  EXPECT_EQ(moveQuery.query, "議");
  EXPECT_TRUE(moveQuery.composing);

  const auto movePage = readAs<FolderMovePagePayload>(
      "FOLDER_MOVE_PAGE",
      positioned({{"modalRevision", 9}, {"queryRevision", 4}, {"direction", "PREVIOUS"}}));
  EXPECT_EQ(movePage.modalRevision, 9);
  EXPECT_EQ(movePage.queryRevision, 4);
  EXPECT_EQ(movePage.direction, "PREVIOUS");

  const auto destination = readAs<FolderMovePreviewPayload>(
      "FOLDER_MOVE_PREVIEW",
      positioned(
          {{"modalRevision", 9}, {"previewRevision", 2}, {"destinationToken", kCommandToken}}));
  expectPosition(destination.position);
  EXPECT_EQ(destination.modalRevision, 9);
  EXPECT_EQ(destination.previewRevision, 2);
  EXPECT_EQ(destination.destinationToken, kCommandToken);

  // Has the same two revisions as the move step above, but its token sits under another key,
  // targetToken in place of destinationToken.
  const auto deletion = readAs<FolderDeleteConfirmPayload>(
      "FOLDER_DELETE_CONFIRM",
      positioned({{"modalRevision", 9}, {"previewRevision", 2}, {"targetToken", kCommandToken}}));
  EXPECT_EQ(deletion.modalRevision, 9);
  EXPECT_EQ(deletion.previewRevision, 2);
  EXPECT_EQ(deletion.targetToken, kCommandToken);

  const auto form = readAs<OpenFolderDeletePayload>(
      "OPEN_FOLDER_DELETE", positioned({{"modalRevision", 9}, {"id", kCommandFolder}}));
  EXPECT_EQ(form.modalRevision, 9);
  EXPECT_EQ(form.id, kCommandFolder);

  EXPECT_EQ(readAs<FolderBreadcrumbPayload>("FOLDER_BREADCRUMB",
                                            positioned({{"pathToken", kCommandToken}}))
                .pathToken,
            kCommandToken);
  EXPECT_EQ(readAs<FolderCancelPayload>("FOLDER_CANCEL", {{"folderEpoch", 3}, {"modalRevision", 9}})
                .modalRevision,
            9);

  const auto layout = FolderChatLayoutPayload::read(
      positioned({{"slotToken", kCommandToken}, {"slotRevision", 6}}));
  // Stops the test on an empty result, since the lines below dereference it.
  ASSERT_TRUE(layout);
  expectPosition(layout->position);
  EXPECT_EQ(layout->slotToken, kCommandToken);
  EXPECT_EQ(layout->slotRevision, 6);
}

// Commands whose payloads read alike are still told apart by the struct.
TEST(FolderCommands, EachActionReadsIntoItsOwnAlternative) {
  // Gathers the distinct actions of the variant. It lists 35 alternatives, so the size check below
  // holds only if the wire names 36 actions; adding a command to one side alone breaks it.
  std::set<std::string_view> seen;
  // The payload type is passed as a template argument and no payload is built; its static action
  // is enough.
  forEachFolderCommandType([&]<typename Payload>() {
    EXPECT_TRUE(seen.insert(Payload::action).second) << Payload::action << " twice";
    EXPECT_TRUE(FolderWire::actions().contains(Payload::action)) << Payload::action;
  });
  // Every folders-pane action but the chat's layout report, which the chat
  // takes.
  EXPECT_EQ(seen.size(), FolderWire::actions().size() - 1);
  EXPECT_FALSE(seen.contains(FolderChatLayoutPayload::action));

  // These four share one template and one JSON shape, so the action string is all that tells them
  // apart.
  const json position = positioned();
  for (const char* action :
       {"FOLDER_ADD_SELECTED", "FOLDER_RECONCILE", "FOLDER_REFRESH", "FOLDER_MORE_NOTES"}) {
    const std::optional<FolderCommand> command = readFolderCommand(action, position);
    ASSERT_TRUE(command) << action;
    EXPECT_EQ(folderCommandAction(*command), action);
  }
  const std::optional<FolderCommand> child = readFolderCommand(
      "NEW_CHILD_FOLDER", positioned({{"modalRevision", 9}, {"id", kCommandFolder}}));
  ASSERT_TRUE(child);
  EXPECT_TRUE(std::holds_alternative<NewChildFolderPayload>(*child));
  // The payload is well formed and reads directly in the test above, so the refusal comes from the
  // action.
  EXPECT_FALSE(readFolderCommand("FOLDER_CHAT_LAYOUT",
                                 positioned({{"slotToken", kCommandToken}, {"slotRevision", 6}})));
  // An empty object is what a bare command takes, so here too it is the name that is refused.
  EXPECT_FALSE(readFolderCommand("FOLDER_SOMETHING", json::object()));
}

// One case per rule a read keeps: each payload breaks one.
TEST(FolderCommands, RefusesAPayloadThatBreaksOneRule) {
  // A valid base: the first test reads the same members successfully as FOLDER_COMMIT. Draft,
  // commit and close share one template, so it serves all three.
  const json draft = draftMembers({{"folderEpoch", 3}, {"modalRevision", 9}});
  // Works on a copy, leaving the base intact for the next case. In a merge patch null deletes the
  // key, so patching folderEpoch with null tests a missing epoch. A key that is present but null
  // has to be built directly, as the navigation token case does.
  const auto with = [](json payload, const json& patch) {
    payload.merge_patch(patch);
    return payload;
  };
  struct Case {
    const char* rule;
    const char* action;
    json payload;
  };
  // Each action must be a real one and the rest of the payload valid; otherwise the case is
  // refused for another reason and passes without testing its rule. Lengths sit one past the
  // limit, such as 201 for 200, and revisions one below it, at 0.
  const Case cases[] = {
      {"a bare command carries nothing", "NEW_FOLDER", {{"folderEpoch", 3}}},
      {"an array is no payload", "OPEN_FOLDERS", json::array()},
      {"a draft's name at most 200", "FOLDER_DRAFT",
       with(draft, {{"name", std::string(201, 'a')}})},
      {"a draft's icon at most 100", "FOLDER_DRAFT",
       with(draft, {{"icon", std::string(101, 'a')}})},
      {"a draft's description at most 2000", "FOLDER_CLOSE",
       with(draft, {{"description", std::string(2001, 'a')}})},
      {"composing is a boolean", "FOLDER_COMMIT", with(draft, {{"composing", 1}})},
      {"a draft revision from 1", "FOLDER_DRAFT", with(draft, {{"draftRevision", 0}})},
      {"a modal revision from 1", "FOLDER_DRAFT", with(draft, {{"modalRevision", 0}})},
      {"a draft names its epoch", "FOLDER_DRAFT", with(draft, {{"folderEpoch", nullptr}})},
      {"no key beside the draft's", "FOLDER_COMMIT", with(draft, {{"projectionRevision", 7}})},
      {"a cancel has no draft", "FOLDER_CANCEL", draft},
      {"a query at most 200",
       "FOLDER_QUERY",
       {{"folderEpoch", 3}, {"query", std::string(201, 'a')}}},
      {"an epoch from 1", "OPEN_FOLDER",
       with(positioned({{"id", kCommandFolder}}), {{"folderEpoch", 0}})},
      {"a projection revision from 1", "OPEN_FOLDER",
       with(positioned({{"id", kCommandFolder}}), {{"projectionRevision", 0}})},
      {"a folder id in lower case", "OPEN_FOLDER",
       positioned({{"id", "00000000-0000-4000-8000-0000000000F1"}})},
      {"a navigation token is a UUID", "RENAME_FOLDER",
       positioned({{"id", kCommandFolder}, {"navigationToken", "token"}})},
      {"a null navigation token is not none", "ADD_FOLDER_NOTES",
       positioned({{"id", kCommandFolder}, {"navigationToken", nullptr}})},
      {"a note command has no navigation token", "OPEN_FOLDER_NOTE",
       positioned({{"id", kCommandFolder}, {"navigationToken", kCommandToken}})},
      {"selected is a boolean", "FOLDER_SELECT",
       positioned({{"id", kCommandFolder}, {"selected", "yes"}})},
      {"a page selection names no note", "FOLDER_SELECT_PAGE",
       positioned({{"id", kCommandFolder}, {"selected", true}})},
      {"the folders page has no first", "FOLDER_PAGE",
       positioned({{"target", "FOLDERS"}, {"direction", "FIRST"}})},
      {"a page's target is one of three", "FOLDER_PAGE",
       positioned({{"target", "FILES"}, {"direction", "NEXT"}})},
      {"a bare position carries nothing else", "FOLDER_REFRESH",
       positioned({{"id", kCommandFolder}})},
      {"a breadcrumb's token is a UUID", "FOLDER_BREADCRUMB", positioned({{"pathToken", "root"}})},
      {"keeping on names the form", "FOLDER_KEEP_EDITING", positioned()},
      {"a move search's revision from 1", "FOLDER_MOVE_QUERY",
       positioned(
           {{"modalRevision", 9}, {"queryRevision", 0}, {"query", ""}, {"composing", false}})},
      {"a move page is next or previous", "FOLDER_MOVE_PAGE",
       positioned({{"modalRevision", 9}, {"queryRevision", 1}, {"direction", "FIRST"}})},
      {"a settings save names its form", "FOLDER_SETTINGS_SAVE", positioned(draftMembers({}))},
      {"a destination token is a UUID", "FOLDER_MOVE_SELECT",
       positioned({{"modalRevision", 9}, {"previewRevision", 2}, {"destinationToken", "x"}})},
      {"a form opens on a folder id", "OPEN_FOLDER_SETTINGS",
       positioned({{"modalRevision", 9}, {"id", "folder"}})},
      {"a deletion step's preview from 1", "FOLDER_DELETE_CANCEL",
       positioned({{"modalRevision", 9}, {"previewRevision", 0}, {"targetToken", kCommandToken}})},
      {"a deletion step names its target", "FOLDER_DELETE_PREVIEW",
       positioned({{"modalRevision", 9}, {"previewRevision", 2}})},
  };
  // Expectations, not assertions, let the remaining cases run after a failure, and the rule's text
  // says which one was let through.
  for (const Case& c : cases)
    EXPECT_FALSE(readFolderCommand(c.action, c.payload)) << c.rule << ": " << c.payload.dump();

  // Read directly, because readFolderCommand refuses this action whatever the payload. In turn: a
  // token that is no UUID, a revision of 0, a revision given as a string, no position, and an
  // array. The fourth is spelled json{...} because the loop deduces its element type from the
  // list, and bare braces have none.
  for (const json& layout :
       {positioned({{"slotToken", "slot"}, {"slotRevision", 6}}),
        positioned({{"slotToken", kCommandToken}, {"slotRevision", 0}}),
        positioned({{"slotToken", kCommandToken}, {"slotRevision", "6"}}),
        json{{"slotToken", kCommandToken}, {"slotRevision", 6}}, json::array()})
    EXPECT_FALSE(FolderChatLayoutPayload::read(layout)) << layout.dump();
}

}  // namespace
}  // namespace norvale
