#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/shell/host/ShellSlotWires.h"
#include "features/shell/host/ShellStateSlots.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr char kFolder[] = "0b6f1a52-3c1e-4f57-9a53-1f7c2d9e8a10";

// Wires that accept every value, so that only the screen rules decide.
ShellSlotWires acceptingWires() {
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
  auto with = [](json state, const char* key, json value) {
    state[key] = std::move(value);
    return state;
  };
  json trashList = with(list, "view", "TRASH");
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
  wires.noteSelection = [&seen](const json&, const ShellRowIDs& ids) {
    seen = std::set<std::string>(ids.begin(), ids.end());
    return true;
  };
  json search = {{"screen", "SEARCH"},
                 {"active", true},
                 {"search", {{"items", {{{"id", "a"}}, {{"id", 7}}, {{"id", "b"}}}}}},
                 {"meetings", {{{"id", "m"}}}},
                 {"noteSelection", json::object()}};
  ASSERT_TRUE(shellStateSlotsAccepted(search, wires));
  EXPECT_EQ(seen, (std::set<std::string>{"a", "b"}));
  json folder = folders();
  folder["folderState"]["notes"] = {{{"id", "n1"}}};
  folder["noteSelection"] = json::object();
  ASSERT_TRUE(shellStateSlotsAccepted(folder, wires));
  EXPECT_EQ(seen, std::set<std::string>{"n1"});
}

TEST(ShellStateSlots, UnsetWiresLetNoFeatureDataThrough) {
  ShellSlotWires none;
  EXPECT_TRUE(shellStateSlotsAccepted({{"screen", "LIST"}, {"active", true}}, none));
  EXPECT_FALSE(shellStateSlotsAccepted({{"localBackend", nullptr}}, none));
  EXPECT_FALSE(shellStateSlotsAccepted({{"folderNavigationState", json::object()}}, none));
  EXPECT_TRUE(shellStateSlotsAccepted({{"folderNavigationState", nullptr}}, none));
}

TEST(ShellStateSlots, FolderNavigationSeesTheShellContext) {
  auto wires = acceptingWires();
  std::int64_t epoch = -1;
  bool active = false;
  wires.folderNavigation = [&](const json*, bool shellActive, std::int64_t contextEpoch,
                               const std::string*, const json* folderState) {
    epoch = contextEpoch;
    active = shellActive;
    return folderState != nullptr;
  };
  EXPECT_TRUE(shellStateSlotsAccepted(folders(), wires));
  EXPECT_EQ(epoch, 3);
  EXPECT_TRUE(active);
  EXPECT_FALSE(shellStateSlotsAccepted({{"contextEpoch", 0}}, wires));
  EXPECT_EQ(epoch, 0);
}

}  // namespace
}  // namespace norvale
