/*
 * Tests FolderNavigationWire::state() by starting from a slot that is accepted, changing it in one
 * respect and comparing the verdict. folderSlot() supplies the folders screen that the slot must
 * agree with, activeSlot() the navigation over it, and restingSlot() turns that into an inactive
 * one. Both slot builders run an optional change last, so a case can override whatever they set.
 * The numbers given to navToken() must stay distinct for rows: 1 to 4 are rows, 50 to 52 page
 * scopes, and 60 to 62 the two openers and the back token.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "features/folders/navigation/FolderNavigationWire.h"
#include "features/folders/rules/FolderWire.h"

namespace norvale {
namespace {

using nlohmann::json;

constexpr char kOpenFolder[] = "11111111-1111-4111-8111-111111111111";
constexpr char kOpenNote[] = "22222222-2222-4222-8222-222222222222";
constexpr char kFolderToken[] = "33333333-3333-4333-8333-333333333333";

// Adding 1000 keeps the number at four digits for 0 to 8999, so the last group has its twelve
// characters: navToken(1) ends in "0000000a1001". The letter in it gives the upper-case case
// something to change.
std::string navToken(int i) {
  return "00000000-0000-4000-8000-0000000a" + std::to_string(1000 + i);
}

// Used both in the folder list and as the hierarchy's current folder, so the two describe the same
// folder. Its "ROOT" level and finished path are what allow the children opener.
json openItem() {
  return {{"id", kOpenFolder},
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

// The folders screen with one top-level folder open and its path known.
json folderSlot() {
  // "currentID" has to equal the id in openItem(); if they differed, the navigation would see no
  // open folder and both the back token and the children opener would be refused.
  return {
      {"epoch", 3},
      {"revision", 9},
      {"navigationToken", kFolderToken},
      {"active", true},
      {"loading", false},
      {"message", ""},
      {"canCreate", true},
      {"items", json::array({openItem()})},
      {"hasNext", false},
      {"hasPrevious", false},
      {"currentID", kOpenFolder},
      {"notes", json::array({{{"id", kOpenNote},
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
        {"current", openItem()},
        {"breadcrumbs",
         json::array(
             {{{"pathToken", kFolderToken}, {"label", "自分のノート"}, {"isCurrent", false}},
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
        {"capabilities", json::array({{{"id", kOpenFolder}, {"version", 2}, {"canDelete", true}}})},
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

// Pass nullptr as the value for "UNKNOWN" and a number for the other states.
json count(const char* state, json value) {
  return {{"state", state}, {"value", value}};
}

// `root` sets level and canExpand together, since state() refuses a row in which they disagree.
json row(int token, bool root) {
  return {{"rowToken", navToken(token)},      {"label", "営業"},    {"icon", nullptr},
          {"level", root ? "ROOT" : "CHILD"}, {"isCurrent", false}, {"canExpand", root}};
}

// A `scopeToken` of 0 stands for JSON null, which is valid only for an IDLE or LOADING page.
json navPage(const char* scope, const char* phase, json items, json pageCount, int scopeToken) {
  return {{"scopeToken", scopeToken ? json(navToken(scopeToken)) : json(nullptr)},
          {"scope", scope},
          {"scopeLabel", nullptr},
          {"revision", 1},
          {"phase", phase},
          {"items", std::move(items)},
          {"count", std::move(pageCount)},
          {"previousPageToken", nullptr},
          {"nextPageToken", nullptr},
          {"message", ""}};
}

// An active navigation on the folders screen: two roots, the first one
// expanded with one child, the roots popup open, the back and children
// openers offered for the open top-level folder.
json activeSlot(const std::function<void(json&)>& change = {}) {
  // The popup's open token is 60, the same as the roots opener, because its page has the "ROOTS"
  // scope. Its row is 4 and not 1 or 2, since row tokens may not repeat between tree and popup.
  // The children opener 61 and its count are set together.
  json slot = {
      {"version", 1},
      {"epoch", 2},
      {"revision", 7},
      {"contextEpoch", 5},
      {"active", true},
      {"canInteract", true},
      {"roots",
       navPage("ROOTS", "READY", json::array({row(1, true), row(2, true)}), count("KNOWN", 2), 50)},
      {"branches",
       json::array({json{{"rootToken", navToken(1)},
                         {"expanded", true},
                         {"page", navPage("CHILDREN", "READY", json::array({row(3, false)}),
                                          count("KNOWN", 1), 51)}}})},
      {"rootsPopupOpenToken", navToken(60)},
      {"childrenPopupOpenToken", navToken(61)},
      {"currentChildrenCount", count("KNOWN", 1)},
      {"backToken", navToken(62)},
      {"popup",
       {{"revision", 3},
        {"status", "OPEN"},
        {"openToken", navToken(60)},
        {"page", navPage("ROOTS", "READY", json::array({row(4, true)}), count("KNOWN", 1), 52)}}},
      {"focusRequest", {{"revision", 1}, {"kind", "POPUP_OPENER"}, {"targetToken", navToken(60)}}}};
  // An empty std::function tests false, so calling without an argument leaves the slot as built.
  if (change) change(slot);
  return slot;
}

json restingSlot(const std::function<void(json&)>& change = {}) {
  // Starts from the active slot so that version, epoch, revision and context epoch stay valid, and
  // sets everything the resting rule looks at. The popup and the focus request keep a revision
  // even at rest.
  json slot = activeSlot([](json& s) {
    s["active"] = false;
    s["canInteract"] = false;
    s["roots"] = navPage("ROOTS", "IDLE", json::array(), count("UNKNOWN", nullptr), 0);
    s["branches"] = json::array();
    s["rootsPopupOpenToken"] = nullptr;
    s["childrenPopupOpenToken"] = nullptr;
    s["currentChildrenCount"] = nullptr;
    s["backToken"] = nullptr;
    s["popup"] = {{"revision", 3}, {"status", "CLOSED"}, {"openToken", nullptr}, {"page", nullptr}};
    s["focusRequest"] = {{"revision", 1}, {"kind", "NONE"}, {"targetToken", nullptr}};
  });
  if (change) change(slot);
  return slot;
}

// Each case is judged against context epoch 5, which is also the one in activeSlot().
TEST(FolderNavigationWire, StateSlotAgainstTheShellState) {
  const json folders = folderSlot();
  // The folder states are asserted first: a malformed one counts as no open folder, and the cases
  // that expect a refusal would then succeed for the wrong reason.
  ASSERT_TRUE(FolderWire::state(folders));
  json childFolder = folders;
  // The open folder appears twice in the slot, as the current one and as a list item, so each edit
  // is made to both.
  childFolder["hierarchy"]["current"]["hierarchy"]["level"] = "CHILD";
  childFolder["items"][0]["hierarchy"]["level"] = "CHILD";
  childFolder["hierarchy"]["current"]["hierarchy"]["canCreateChild"] = false;
  childFolder["items"][0]["hierarchy"]["canCreateChild"] = false;
  ASSERT_TRUE(FolderWire::state(childFolder));
  // Still a top-level folder; only the unfinished path should take the openers away.
  json pathLoading = folders;
  pathLoading["hierarchy"]["current"]["hierarchy"]["pathLoading"] = true;
  pathLoading["items"][0]["hierarchy"]["pathLoading"] = true;
  ASSERT_TRUE(FolderWire::state(pathLoading));

  // The defaults describe an active shell on the folders screen. Without a `folderState` of its
  // own, a case gets the top-level folder from folderSlot().
  struct Case {
    const char* name;
    json slot;
    bool accepted;
    bool shellActive = true;
    std::optional<std::string> screen = "FOLDERS";
    std::optional<json> folderState = std::nullopt;
  };
  // The values are positional: name, slot, verdict, then shell activity, screen and folder state
  // where they differ from the defaults.
  const Case cases[] = {
      {"active", activeSlot(), true},
      {"resting", restingSlot(), true, false, "HOME"},
      {"null", json(), true, false, std::nullopt},
      {"version 2", activeSlot([](json& s) { s["version"] = 2; }), false},
      {"other context epoch", activeSlot([](json& s) { s["contextEpoch"] = 6; }), false},
      {"active while the shell is not", activeSlot(), false, false},
      {"active without a roots opener", activeSlot([](json& s) {
         // The popup is closed as well, because an open one would need the roots opener that is
         // taken away here. That leaves the missing opener as the only reason to refuse.
         s["rootsPopupOpenToken"] = nullptr;
         s["popup"]["status"] = "CLOSED", s["popup"]["openToken"] = nullptr,
         s["popup"]["page"] = nullptr;
       }),
       false},
      {"resting with a branch",
       restingSlot([](json& s) { s["branches"] = activeSlot()["branches"]; }), false, false},
      {"resting with a focus",
       restingSlot([](json& s) { s["focusRequest"]["kind"] = "DISCLOSURE"; }), false, false},
      {"resting with a back token", restingSlot([](json& s) { s["backToken"] = navToken(62); }),
       false, false},
      {"resting roots not at rest",
       restingSlot([](json& s) { s["roots"]["count"] = count("STALE", 3); }), false, false},
      {"ready page with a stale count",
       activeSlot([](json& s) { s["roots"]["count"] = count("STALE", 3); }), false},
      {"loading page with a stale count", activeSlot([](json& s) {
         // While loading, a page may show the old count of 3 without rows and without a scope
         // token.
         s["roots"] = navPage("ROOTS", "LOADING", json::array(), count("STALE", 3), 0);
         // Root row 1 is gone with the old page, so a branch left on it would be refused.
         s["branches"] = json::array();
       }),
       true},
      {"loading page with rows", activeSlot([](json& s) {
         // A STALE count is fine for a loading page; the two rows that remain are what breaks the
         // rule.
         s["roots"]["phase"] = "LOADING", s["roots"]["count"] = count("STALE", 2);
       }),
       false},
      {"failed page without a scope token", activeSlot([](json& s) {
         // Apart from the null scope token this is a valid FAILED page: no rows and no KNOWN
         // count.
         s["roots"] = navPage("ROOTS", "FAILED", json::array(), count("UNKNOWN", nullptr), 0);
         s["branches"] = json::array();
       }),
       false},
      {"ready page with more rows than its count",
       activeSlot([](json& s) { s["roots"]["count"] = count("KNOWN", 1); }), false},
      {"row token repeated in the popup",
       activeSlot([](json& s) { s["popup"]["page"]["items"][0]["rowToken"] = navToken(3); }),
       false},
      {"branch of no root row",
       activeSlot([](json& s) { s["branches"][0]["rootToken"] = navToken(9); }), false},
      {"two branches of one root", activeSlot([](json& s) {
         json second = s["branches"][0];
         // The second branch gets an empty page so that no row token repeats and the refusal comes
         // from the shared root alone.
         second["page"] = navPage("CHILDREN", "IDLE", json::array(), count("UNKNOWN", nullptr), 0);
         s["branches"].push_back(second);
       }),
       false},
      {"expandable child row",
       activeSlot([](json& s) { s["branches"][0]["page"]["items"][0]["canExpand"] = true; }),
       false},
      {"child level among roots",
       activeSlot([](json& s) { s["roots"]["items"][0]["level"] = "CHILD"; }), false},
      {"children popup under the roots opener", activeSlot([](json& s) {
         // The open token is still 60, the roots opener, while a "CHILDREN" page needs 61.
         s["popup"]["page"] =
             navPage("CHILDREN", "READY", json::array({row(4, false)}), count("KNOWN", 1), 52);
       }),
       false},
      {"children popup under its opener", activeSlot([](json& s) {
         // The same page as in the case before, now under its own opener. Row 4 is built as a
         // child row to suit the scope.
         s["popup"]["openToken"] = navToken(61);
         s["popup"]["page"] =
             navPage("CHILDREN", "READY", json::array({row(4, false)}), count("KNOWN", 1), 52);
       }),
       true},
      {"children opener for a child folder", activeSlot(), false, true, "FOLDERS", childFolder},
      {"back alone for a child folder", activeSlot([](json& s) {
         // The back token needs only an open folder with a known path, at whatever level. The
         // children opener needs a top-level one, so it is removed together with its count.
         s["childrenPopupOpenToken"] = nullptr, s["currentChildrenCount"] = nullptr;
       }),
       true, true, "FOLDERS", childFolder},
      {"children opener while the path loads", activeSlot(), false, true, "FOLDERS", pathLoading},
      {"children opener on another screen", activeSlot(), false, true, "HOME"},
      {"back without an open folder", activeSlot([](json& s) {
         // With the children opener gone, the back token is all that still depends on an open
         // folder, and the "HOME" screen has none.
         s["childrenPopupOpenToken"] = nullptr, s["currentChildrenCount"] = nullptr;
       }),
       false, true, "HOME"},
      {"children count without its opener",
       activeSlot([](json& s) { s["childrenPopupOpenToken"] = nullptr; }), false},
      {"children opener without its count",
       activeSlot([](json& s) { s["currentChildrenCount"] = nullptr; }), false},
      {"focus without a target",
       activeSlot([](json& s) { s["focusRequest"]["targetToken"] = nullptr; }), false},
      {"count over 10000",
       activeSlot([](json& s) { s["currentChildrenCount"] = count("KNOWN", 10001); }), false},
      {"upper-case row token", activeSlot([](json& s) {
         // navToken(2) with its letter in upper case, so tokens are accepted in lower case only.
         s["roots"]["items"][1]["rowToken"] = "00000000-0000-4000-8000-0000000A1002";
       }),
       false},
  };
  for (const Case& c : cases) {
    // A named copy, because state() takes a pointer and the value has to outlive the call.
    const json folderState = c.folderState.value_or(folders);
    // EXPECT_EQ lets the remaining cases run after a failure, and the case name tells them apart
    // in the output.
    EXPECT_EQ(FolderNavigationWire::state(&c.slot, c.shellActive, 5, c.screen, &folderState),
              c.accepted)
        << c.name;
  }
  // An absent slot is accepted before anything is compared, so the context epoch of 0, which no
  // slot could carry, does not matter.
  EXPECT_TRUE(FolderNavigationWire::state(nullptr, false, 0, std::nullopt, nullptr));
}

}  // namespace
}  // namespace norvale
