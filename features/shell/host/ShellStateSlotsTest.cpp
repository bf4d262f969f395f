/*
 * Exercises shellStateSlotsAccepted with small hand-built states and stub wires. The screen cases
 * use wires that accept everything, so a refusal there can only come from the rules between slots.
 * Other tests swap in wires that count calls, record arguments or refuse, and one leaves all wires
 * unset. States start from a valid base that is copied and altered, so a case shows the one thing
 * that decides it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "features/shell/host/ShellSlotWires.h"
#include "features/shell/host/ShellStateSlots.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// Written in the lowercase canonical form, because the selection rule falls back to canonicalUUID
// while `recipeUUID` is unset.
constexpr char kFolder[] = "0b6f1a52-3c1e-4f57-9a53-1f7c2d9e8a10";

// Wires that accept every value, so that only the screen rules decide.
ShellSlotWires acceptingWires() {
  // No stub is set here for `recipeUUID` or `noteSelectionHead`. A test that passes both `listIDs`
  // and `listSelectionRows` has to supply the latter, or its list selections are refused.
  ShellSlotWires wires;
  auto yes = [](const json&) { return true; };
  auto optionalYes = [](const json*) { return true; };
  wires.localBackendProjection = yes;
  wires.connection = yes;
  wires.recovery = yes;
  wires.folderChatSlot = yes;
  wires.folderFiles = optionalYes;
  wires.folderState = yes;
  wires.recipeState = yes;
  wires.noteTrash = optionalYes;
  wires.noteFolder = optionalYes;
  wires.noteSelection = [](const json&, const ShellRowIDs&) { return true; };
  wires.folderNavigation = [](const json*, bool, std::int64_t, const std::string*, const json*) {
    return true;
  };
  return wires;
}

// The least that the folders screen accepts: the shell and the pane must both be active. The epoch
// of 3 is read back by the navigation test.
json folders() {
  return {{"screen", "FOLDERS"},
          {"active", true},
          {"contextEpoch", 3},
          {"folderState", {{"active", true}, {"currentID", kFolder}, {"notes", json::array()}}}};
}

TEST(ShellStateSlots, ScreenRulesAcceptAndRefuse) {
  struct Case {
    const char* name;
    json state;
    bool accepted;
  };
  json list = {{"screen", "LIST"}, {"view", "MINE"}, {"active", true}};
  // Takes the state by value, so the shared bases stay as they are and nested calls add one change
  // each. The key's whole value is replaced: setting folderState to {"active": false} also drops
  // its currentID and notes.
  auto with = [](json state, const char* key, json value) {
    state[key] = std::move(value);
    return state;
  };
  json trashList = with(list, "view", "TRASH");
  // Many refused cases sit beside an accepted one that differs in a single point. A restore passes
  // in the TRASH view without a selection, and the same action on MINE stops at the view test.
  // Trash with a selection gets past the selection test and fails only because a folder action is
  // pending as well.
  const Case cases[] = {
      {"plain list", list, true},
      {"chat slot on MINE", with(list, "mineChatSlot", json::object()), true},
      {"chat slot while not active",
       with(with(list, "mineChatSlot", json::object()), "active", false), false},
      {"folder pane on LIST", with(list, "folderState", json::object()), false},
      {"folder pane null on LIST", with(list, "folderState", nullptr), true},
      {"folders", folders(), true},
      {"folders with an inactive pane", with(folders(), "folderState", {{"active", false}}), false},
      {"folders without a pane", with(folders(), "folderState", nullptr), false},
      {"files of the shown folder", with(folders(), "folderFiles", {{"folderID", kFolder}}), true},
      {"files of another folder", with(folders(), "folderFiles", {{"folderID", "x"}}), false},
      {"files on LIST", with(list, "folderFiles", {{"folderID", kFolder}}), false},
      {"recipes without a slot", {{"screen", "RECIPES"}, {"active", true}}, false},
      {"recipe slot elsewhere", with(list, "recipeState", json::object()), false},
      {"restore on TRASH", with(trashList, "noteTrashAction", {{"operation", "RESTORE"}}), true},
      {"restore on MINE", with(list, "noteTrashAction", {{"operation", "RESTORE"}}), false},
      {"trash without a selection", with(list, "noteTrashAction", {{"operation", "TRASH"}}), false},
      {"trash with a selection and a folder panel",
       with(with(with(list, "noteTrashAction", {{"operation", "TRASH"}}), "noteSelection",
                 json::object()),
            "noteFolderAction", json::object()),
       false},
      {"folder panel with a selection",
       with(with(list, "noteFolderAction", json::object()), "noteSelection", json::object()), true},
      {"selection on TRASH", with(trashList, "noteSelection", json::object()), false},
      {"selection on NOTE",
       {{"screen", "NOTE"}, {"active", true}, {"noteSelection", json::object()}},
       false},
      {"selection in a folder that is no UUID",
       with(with(folders(), "folderState", {{"active", true}, {"currentID", "ABC"}}),
            "noteSelection", json::object()),
       false},
      {"not an object", json::array(), false},
  };
  auto wires = acceptingWires();
  for (const auto& test : cases)
    EXPECT_EQ(shellStateSlotsAccepted(test.state, wires), test.accepted) << test.name;
}

TEST(ShellStateSlots, SelectionRowsComeFromTheShownScreen) {
  auto wires = acceptingWires();
  std::set<std::string> seen;
  // Keeps the ids handed over by the rule, which shows which rows it read; the verdict itself is
  // not under test.
  wires.noteSelection = [&seen](const json&, const ShellRowIDs& ids) {
    seen = std::set<std::string>(ids.begin(), ids.end());
    return true;
  };
  // The row with id 7 must be skipped without failing the state. The "meetings" row "m" is a
  // decoy: it would turn up in `seen` if list rows were used on the search screen.
  json search = {{"screen", "SEARCH"},
                 {"active", true},
                 {"search", {{"items", {{{"id", "a"}}, {{"id", 7}}, {{"id", "b"}}}}}},
                 {"meetings", {{{"id", "m"}}}},
                 {"noteSelection", json::object()}};
  ASSERT_TRUE(shellStateSlotsAccepted(search, wires));
  EXPECT_EQ(seen, (std::set<std::string>{"a", "b"}));
  json folder = folders();
  // `seen` is replaced on each call, so the expected {n1} cannot be met by ids left over from the
  // search state.
  folder["folderState"]["notes"] = {{{"id", "n1"}}};
  folder["noteSelection"] = json::object();
  ASSERT_TRUE(shellStateSlotsAccepted(folder, wires));
  EXPECT_EQ(seen, std::set<std::string>{"n1"});
}

// What did not change since the state last accepted is not run through its
// wire again, but still answers to the rules across slots.
TEST(ShellStateSlots, WhatDidNotChangeSkipsItsOwnCheckOnly) {
  // Reading a count with [] inserts a zero entry, so the map is cleared before each run and tested
  // for emptiness before any such read.
  std::map<std::string, int> checked;
  ShellSlotWires wires = acceptingWires();
  const auto counting = [&checked](const char* slot) {
    return [&checked, slot](const json&) {
      ++checked[slot];
      return true;
    };
  };
  // These wires are called even for a slot that is missing. The state below has no noteTrashAction
  // or noteFolderAction, yet each is counted once when it is named as changed.
  const auto countingOptional = [&checked](const char* slot) {
    return [&checked, slot](const json*) {
      ++checked[slot];
      return true;
    };
  };
  wires.localBackendProjection = counting("localBackend");
  wires.connection = counting("connectionState");
  wires.recovery = counting("noteRecoveryState");
  wires.folderFiles = countingOptional("folderFiles");
  wires.folderState = counting("folderState");
  wires.noteTrash = countingOptional("noteTrashAction");
  wires.noteFolder = countingOptional("noteFolderAction");
  wires.folderNavigation = [&checked](const json*, bool, std::int64_t, const std::string*,
                                      const json*) {
    ++checked["navigation fit"];
    return true;
  };
  json state = folders();
  state["localBackend"] = json::object();
  state["connectionState"] = json::object();
  state["noteRecoveryState"] = json::object();
  state["folderFiles"] = {{"folderID", kFolder}};
  const std::set<std::string> slots = {"localBackend",    "connectionState", "noteRecoveryState",
                                       "folderFiles",     "folderState",     "noteTrashAction",
                                       "noteFolderAction"};
  // The navigation's fit reads its slot, the pane and the shell context.
  const std::set<std::string> fit = {"folderNavigationState", "folderState", "active",
                                     "contextEpoch", "screen"};
  // folderState belongs to both sets, so naming it must run its own wire and the navigation fit,
  // once each.
  std::set<std::string> keys = slots;
  keys.insert(fit.begin(), fit.end());

  checked.clear();
  // An empty set promises that nothing changed, which is the opposite of passing no set at all.
  const std::set<std::string> nothing;
  ASSERT_TRUE(shellStateSlotsAccepted(state, wires, nullptr, std::nullopt, &nothing));
  EXPECT_TRUE(checked.empty()) << checked.begin()->first;
  for (const std::string& moved : keys) {
    checked.clear();
    // The state stays the same on each turn and only the promise varies. With "contextEpoch"
    // named, no slot wire runs and the fit runs once; with "folderFiles" named, its wire runs once
    // and the fit not at all.
    const std::set<std::string> changed = {moved};
    ASSERT_TRUE(shellStateSlotsAccepted(state, wires, nullptr, std::nullopt, &changed)) << moved;
    for (const std::string& slot : slots)
      EXPECT_EQ(checked[slot], slot == moved ? 1 : 0) << moved << " / " << slot;
    EXPECT_EQ(checked["navigation fit"], fit.contains(moved) ? 1 : 0) << moved;
  }
  // Without word of what changed, everything is checked.
  checked.clear();
  ASSERT_TRUE(shellStateSlotsAccepted(state, wires));
  for (const std::string& slot : slots) EXPECT_EQ(checked[slot], 1) << slot;
  EXPECT_EQ(checked["navigation fit"], 1);

  // A wire that would refuse the slot is not asked while it is unchanged.
  wires.folderState = [](const json&) { return false; };
  // Shows that the stub really refuses, so the acceptance on the next line can only come from
  // skipping it.
  EXPECT_FALSE(shellStateSlotsAccepted(state, wires));
  EXPECT_TRUE(shellStateSlotsAccepted(state, wires, nullptr, std::nullopt, &nothing));
  // The screen rules still read it: an unchanged pane on a screen that
  // moved, or one no longer active, is refused.
  json elsewhere = state;
  elsewhere["screen"] = "LIST";
  // Folder files off the folders screen would be refused by an earlier rule; without them the
  // refusal has to come from the pane itself.
  elsewhere.erase("folderFiles");
  const std::set<std::string> screen = {"screen", "folderFiles"};
  EXPECT_FALSE(shellStateSlotsAccepted(elsewhere, wires, nullptr, std::nullopt, &screen));
  json inactive = state;
  inactive["folderState"]["active"] = false;
  // The altered pane is deliberately reported as unchanged, so its wire is skipped and only the
  // rule that reads the pane's active flag can refuse it.
  EXPECT_FALSE(shellStateSlotsAccepted(inactive, wires, nullptr, std::nullopt, &nothing));
}

TEST(ShellStateSlots, UnsetWiresLetNoFeatureDataThrough) {
  ShellSlotWires none;
  EXPECT_TRUE(shellStateSlotsAccepted({{"screen", "LIST"}, {"active", true}}, none));
  // A null localBackend is still handed to its unset wire and refused, while a null navigation
  // slot two lines down counts as absent.
  EXPECT_FALSE(shellStateSlotsAccepted({{"localBackend", nullptr}}, none));
  EXPECT_FALSE(shellStateSlotsAccepted({{"folderNavigationState", json::object()}}, none));
  EXPECT_TRUE(shellStateSlotsAccepted({{"folderNavigationState", nullptr}}, none));
}

TEST(ShellStateSlots, FolderNavigationSeesTheShellContext) {
  auto wires = acceptingWires();
  // Starts at a value the rule cannot pass, since it hands over 0 or a number from 1 up; a wire
  // that was not called would show.
  std::int64_t epoch = -1;
  bool active = false;
  wires.folderNavigation = [&](const json*, bool shellActive, std::int64_t contextEpoch,
                               const std::string*, const json* folderState) {
    epoch = contextEpoch;
    active = shellActive;
    // Ties the verdict to the pane, so the results below also prove that the pane is handed on and
    // that the wire's answer is final.
    return folderState != nullptr;
  };
  EXPECT_TRUE(shellStateSlotsAccepted(folders(), wires));
  EXPECT_EQ(epoch, 3);
  EXPECT_TRUE(active);
  // Zero lies below the accepted range and arrives as 0. With no folderState the wire gets null
  // and refuses, and the recorded epoch shows that it was asked.
  EXPECT_FALSE(shellStateSlotsAccepted({{"contextEpoch", 0}}, wires));
  EXPECT_EQ(epoch, 0);
}

}  // namespace
}  // namespace norvale
