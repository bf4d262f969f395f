/*
 * Checks FolderWire::state by taking a slot it accepts, changing it for one named rule, and
 * comparing the verdict with the expected one. baseSlot builds a shown pane and restingSlot
 * derives a hidden one from it. Both tests first assert that their unchanged slot is accepted,
 * then run a table of small functions that edit a fresh copy. Parts of the slot repeat each
 * other's data, so an edit aimed at one rule often has to touch several places to keep the others
 * agreeing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "features/folders/rules/FolderDeletionHTTP.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/folders/rules/FolderWire.h"

namespace norvale {
namespace {

using nlohmann::json;

// The open folder in baseSlot: its one item, currentID, hierarchy.current and the deletion
// capability all carry this id, and state() checks them against each other.
constexpr char kStateFolder[] = "11111111-1111-4111-8111-111111111111";
constexpr char kStateNote[] = "22222222-2222-4222-8222-222222222222";
// Shared by unrelated fields: the navigation token, the first breadcrumb, the deletion target and
// the chat slot. Changing its form affects all of them.
constexpr char kStateToken[] = "33333333-3333-4333-8333-333333333333";

// Used for both items[0] and hierarchy.current, which must stay equal: a case that renames only
// the current one is refused. An edit to one copy that aims at another rule must be made to the
// other copy as well.
json stateItem() {
  return {{"id", kStateFolder},
          {"name", "営業"},
          {"icon", nullptr},
          {"description", nullptr},
          {"version", 2},
          {"canRename", true},
          {"canAdd", true},
          {"canRemove", true},
          {"hierarchy",
           {{"level", "ROOT"},
            {"pathLabel", "自分のノート"},
            {"pathLoading", false},
            {"canCreateChild", true},
            {"canMove", true},
            {"canUpdateMetadata", true}}}};
}

// An active management-v3 slot with one folder open and one note.
json baseSlot() {
  // The values that must agree here: currentID names items[0], the last breadcrumb is the one
  // marked isCurrent, and the deletion capability repeats the item's id and its version 2. A new
  // item version needs the same number in the capability.
  return {
      {"epoch", 3},
      {"revision", 9},
      {"navigationToken", kStateToken},
      {"active", true},
      {"loading", false},
      {"message", ""},
      {"canCreate", true},
      {"items", json::array({stateItem()})},
      {"hasNext", false},
      {"hasPrevious", false},
      {"currentID", kStateFolder},
      {"notes", json::array({{{"id", kStateNote},
                              {"title", "定例"},
                              {"canRemove", true},
                              {"details",
                               {{"occurredAt", "2026-12-01T01:00:00.000Z"},
                                {"createdAt", nullptr},
                                {"timezone", "Asia/Tokyo"},
                                {"author", "自分"}}}}})},
      {"notesLoading", false},
      {"hasMoreNotes", false},
      {"modal", "NONE"},
      {"modalRevision", 4},
      {"draft",
       {{"name", ""}, {"icon", ""}, {"description", ""}, {"composing", false}, {"revision", 5}}},
      {"candidates",
       {{"query", ""},
        {"items", json::array()},
        {"loading", false},
        {"hasNext", false},
        {"hasPrevious", false},
        {"message", ""}}},
      {"selectedCandidateIDs", json::array()},
      {"pending",
       {{"phase", "IDLE"}, {"kind", "NONE"}, {"completed", 0}, {"total", 0}, {"message", ""}}},
      {"notesPaging", {{"hasPrevious", false}, {"canReturnToFirst", false}}},
      {"hierarchy",
       {{"version", 1},
        {"current", stateItem()},
        {"breadcrumbs",
         json::array({{{"pathToken", kStateToken}, {"label", "自分のノート"}, {"isCurrent", false}},
                      {{"pathToken", "44444444-4444-4444-8444-444444444444"},
                       {"label", "営業"},
                       {"isCurrent", true}}})},
        {"catalogPartial", false},
        {"move",
         {{"query", ""},
          {"queryRevision", 1},
          {"composing", false},
          {"items", json::array()},
          {"selectedToken", nullptr},
          {"loading", false},
          {"hasNext", false},
          {"hasPrevious", false},
          {"message", ""},
          {"previewRevision", 1},
          {"previewPhase", "NONE"},
          {"warning", ""},
          {"canPreview", false},
          {"canConfirm", false}}},
        {"settings",
         {{"fieldResults",
           {{"name", "UNCHANGED"}, {"icon", "UNCHANGED"}, {"description", "UNCHANGED"}}},
          {"closeRequested", false},
          {"canSave", false}}}}},
      {"deletion",
       {{"version", 1},
        {"capabilities",
         json::array({{{"id", kStateFolder}, {"version", 2}, {"canDelete", true}}})},
        {"targetToken", nullptr},
        {"targetLabel", nullptr},
        {"targetVersion", nullptr},
        {"previewRevision", 1},
        {"previewPhase", "NONE"},
        {"warning", ""},
        {"message", ""},
        {"canPreview", false},
        {"canConfirm", false}}},
  };
}

// Sets the modal and all three target fields together, since a DELETE modal without a target and a
// target with a null version are both refused. Label and version copy those of stateItem. It
// serves as a whole case and as the first step of others.
void openDeletion(json& s) {
  s["modal"] = "DELETE";
  s["deletion"]["targetToken"] = kStateToken;
  s["deletion"]["targetLabel"] = "営業";
  s["deletion"]["targetVersion"] = 2;
}

// The assertion comes first because a refused base slot would make every case that expects false
// pass without testing its rule.
TEST(FolderWireState, AcceptsTheSlotAndRefusesEachBrokenRule) {
  ASSERT_TRUE(FolderWire::state(baseSlot()));
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool accepted;
  };
  const Case cases[] = {
      // The slot itself.
      {"extra key", [](json& s) { s["extra"] = 1; }, false},
      {"no navigation token", [](json& s) { s.erase("navigationToken"); }, true},
      {"epoch 0", [](json& s) { s["epoch"] = 0; }, false},
      {"flag as number", [](json& s) { s["loading"] = 0; }, false},
      {"message of 2000", [](json& s) { s["message"] = std::string(2000, 'm'); }, true},
      {"message of 2001", [](json& s) { s["message"] = std::string(2001, 'm'); }, false},
      {"unknown current",
       [](json& s) {
         // The new id matches no item. Current and breadcrumbs are emptied so that they do not
         // still describe the old folder, which would be a second reason to refuse.
         s["currentID"] = "55555555-5555-4555-8555-555555555555";
         s["hierarchy"]["current"] = nullptr;
         s["hierarchy"]["breadcrumbs"] = json::array();
       },
       false},
      {"blank item name",
       [](json& s) {
         // Three spaces, not an empty string: a name of whitespace alone is refused too. Both
         // copies change so that they still match.
         s["items"][0]["name"] = "   ";
         s["hierarchy"]["current"]["name"] = "   ";
       },
       false},
      {"pending 3 of 2",
       [](json& s) {
         // Progress may not pass its total. The next case leaves completed at 0 and sets the total
         // to 101, which shows that the total has an upper bound of its own.
         s["pending"]["completed"] = 3;
         s["pending"]["total"] = 2;
       },
       false},
      {"pending 101", [](json& s) { s["pending"]["total"] = 101; }, false},
      {"bare date", [](json& s) { s["notes"][0]["details"]["occurredAt"] = "2026-12-01"; }, false},
      {"unknown zone", [](json& s) { s["notes"][0]["details"]["timezone"] = "Mars/Base"; }, false},
      {"selected member",
       [](json& s) {
         // This case and the next differ only in isMember. A candidate already in the folder
         // cannot be among the selected ids, while one outside it can.
         s["modal"] = "ADD";
         s["candidates"]["items"] =
             json::array({{{"id", kStateNote}, {"label", "定例"}, {"isMember", true}}});
         s["selectedCandidateIDs"] = json::array({kStateNote});
       },
       false},
      {"selected non-member",
       [](json& s) {
         s["modal"] = "ADD";
         s["candidates"]["items"] =
             json::array({{{"id", kStateNote}, {"label", "定例"}, {"isMember", false}}});
         s["selectedCandidateIDs"] = json::array({kStateNote});
       },
       true},
      // Notes paging and chat.
      {"paging of 51 notes",
       [](json& s) {
         // The base slot holds one note, so 50 copies bring the list to 51.
         for (int i = 0; i < 50; ++i) s["notes"].push_back(s["notes"][0]);
       },
       false},
      {"chat slot height 600",
       [](json& s) {
         s["chatSlot"] = {
             {"token", kStateToken}, {"revision", 1}, {"height", 600}, {"mode", "IDLE"}};
       },
       true},
      {"chat slot height 600.5",
       [](json& s) {
         // Same slot as the case before except for the fraction: the height must be a whole
         // number.
         s["chatSlot"] = {
             {"token", kStateToken}, {"revision", 1}, {"height", 600.5}, {"mode", "IDLE"}};
       },
       false},
      // Hierarchy.
      {"settings without hierarchy",
       [](json& s) {
         // Deletion is removed as well, so the verdict does not hang on a deletion section left
         // behind without a hierarchy.
         s["modal"] = "SETTINGS";
         s.erase("hierarchy");
         s.erase("deletion");
       },
       false},
      {"settings with hierarchy", [](json& s) { s["modal"] = "SETTINGS"; }, true},
      {"four breadcrumbs",
       [](json& s) {
         // Two copies of the first crumb go in at the front, making 2 + 2 = 4. Inserting there
         // keeps the current crumb last, so the order rule tested next is not broken here.
         for (int i = 0; i < 2; ++i)
           s["hierarchy"]["breadcrumbs"].insert(s["hierarchy"]["breadcrumbs"].begin(),
                                                s["hierarchy"]["breadcrumbs"][0]);
       },
       false},
      {"current not last",
       [](json& s) {
         // The isCurrent flag moves with its crumb, so the true one now stands first.
         std::swap(s["hierarchy"]["breadcrumbs"][0], s["hierarchy"]["breadcrumbs"][1]);
       },
       false},
      {"current differs from its item", [](json& s) { s["hierarchy"]["current"]["name"] = "別名"; },
       false},
      {"child that may create a child",
       [](json& s) {
         // Only the level changes. canCreateChild stays true from stateItem, and that pair is what
         // a CHILD folder may not have. Both rows are edited to keep them equal.
         for (json* row : {&s["items"][0], &s["hierarchy"]["current"]})
           (*row)["hierarchy"]["level"] = "CHILD";
       },
       false},
      {"ready preview without warning",
       [](json& s) {
         // The warning is still the empty string from baseSlot, and a READY preview needs its
         // text.
         s["modal"] = "MOVE";
         s["hierarchy"]["move"]["previewPhase"] = "READY";
       },
       false},
      {"loading preview while idle",
       [](json& s) {
         // The preview claims to be LOADING while pending.phase is still IDLE and move.loading is
         // false.
         s["modal"] = "MOVE";
         s["hierarchy"]["move"]["previewPhase"] = "LOADING";
       },
       false},
      {"ack refresh with hierarchy",
       [](json& s) {
         s["pending"]["phase"] = "ACK_REFRESH";
         s["pending"]["kind"] = "RENAME";
       },
       true},
      {"can save a rename without the right",
       [](json& s) {
         // The draft name differs from the item's and its field result is UNSAVED, so there is a
         // change to save. What is missing is canRename, cleared in both copies of the folder.
         s["modal"] = "SETTINGS";
         s["draft"]["name"] = "新名";
         s["hierarchy"]["settings"]["canSave"] = true;
         s["hierarchy"]["settings"]["fieldResults"]["name"] = "UNSAVED";
         s["items"][0]["canRename"] = false;
         s["hierarchy"]["current"]["canRename"] = false;
       },
       false},
      // Deletion.
      {"delete modal without deletion",
       [](json& s) {
         s["modal"] = "DELETE";
         s.erase("deletion");
       },
       false},
      {"delete modal with its target", openDeletion, true},
      {"delete modal without target", [](json& s) { s["modal"] = "DELETE"; }, false},
      {"confirm an expired preview",
       [](json& s) {
         // The target and the warning are in place, so the phase is what stands against
         // canConfirm: an expired preview cannot be confirmed.
         openDeletion(s);
         s["deletion"]["previewPhase"] = "EXPIRED";
         s["deletion"]["warning"] = std::string(FolderDeletionHTTP::warning);
         s["deletion"]["canConfirm"] = true;
       },
       false},
      {"confirm a ready preview",
       [](json& s) {
         // The accepted counterpart: a full target, phase READY, the warning text taken from
         // FolderDeletionHTTP, and both flags set.
         openDeletion(s);
         s["deletion"]["previewPhase"] = "READY";
         s["deletion"]["warning"] = std::string(FolderDeletionHTTP::warning);
         s["deletion"]["canPreview"] = true;
         s["deletion"]["canConfirm"] = true;
       },
       true},
      {"capability of an unseen folder",
       [](json& s) {
         // The id matches none of the items. A capability must point to a listed folder and, as
         // the next case shows, carry that folder's version: 3 against the item's 2 is refused.
         s["deletion"]["capabilities"][0]["id"] = "55555555-5555-4555-8555-555555555555";
       },
       false},
      {"capability at another version",
       [](json& s) { s["deletion"]["capabilities"][0]["version"] = 3; }, false},
      {"deletion version 2", [](json& s) { s["deletion"]["version"] = 2; }, false},
      {"half a target",
       [](json& s) {
         // Label and token stay while the version goes null. The three target fields are set
         // together or null together.
         openDeletion(s);
         s["deletion"]["targetVersion"] = nullptr;
       },
       false},
  };
  // Each case edits a new base slot, so no change leaks into the next. EXPECT lets the remaining
  // cases run after a failure, and the name tells which one failed.
  for (const Case& c : cases) {
    json slot = baseSlot();
    c.change(slot);
    EXPECT_EQ(FolderWire::state(slot), c.accepted) << c.name;
  }
}

// The slot of a pane that is not shown: everything empty, the counters kept.
json restingSlot() {
  json s = baseSlot();
  s["active"] = false;
  s["canCreate"] = false;
  s["items"] = json::array();
  s["notes"] = json::array();
  s["currentID"] = nullptr;
  // Null, not an object with both flags false: a hidden pane refuses even that object.
  s["notesPaging"] = nullptr;
  s["hierarchy"]["current"] = nullptr;
  s["hierarchy"]["breadcrumbs"] = json::array();
  // The one flag that is turned on here. A resting hierarchy must call its catalogue partial, and
  // false is refused below.
  s["hierarchy"]["catalogPartial"] = true;
  s["deletion"]["capabilities"] = json::array();
  return s;
}

// Every case here is refused, so the table has no expected result. Each puts back one piece of
// content that a hidden pane may not hold.
TEST(FolderWireState, AnInactivePaneMustRest) {
  ASSERT_TRUE(FolderWire::state(restingSlot()));
  const std::vector<std::pair<const char*, std::function<void(json&)>>> cases = {
      {"an item", [](json& s) { s["items"] = json::array({stateItem()}); }},
      {"a draft name", [](json& s) { s["draft"]["name"] = "x"; }},
      {"notes paging",
       [](json& s) {
         // The very value baseSlot carries, accepted there because the pane is active.
         s["notesPaging"] = {{"hasPrevious", false}, {"canReturnToFirst", false}};
       }},
      {"complete catalogue", [](json& s) { s["hierarchy"]["catalogPartial"] = false; }},
      {"a move query", [](json& s) { s["hierarchy"]["move"]["query"] = "営"; }},
      {"a deletion message", [](json& s) { s["deletion"]["message"] = "x"; }},
  };
  for (const auto& [name, change] : cases) {
    json slot = restingSlot();
    change(slot);
    EXPECT_FALSE(FolderWire::state(slot)) << name;
  }
}

}  // namespace
}  // namespace norvale
