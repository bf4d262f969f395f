/*
 * Feeds JSON text for each action through FolderNavigationWire::command() and compares the
 * verdict, using payload() to add the two keys that the actions share.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "features/folders/navigation/FolderNavigationWire.h"

namespace norvale {
namespace {

// Includes the JSON quotes, so it can be appended straight after a key.
const std::string kToken = R"("0f8fad5b-d9cb-469f-a165-70867728950e")";

// The comma is added only when there are own keys; payload("") gives
// {"navigationEpoch":1,"projectionRevision":1}.
std::string payload(const std::string& own) {
  return R"({"navigationEpoch":1,"projectionRevision":1)" + (own.empty() ? "" : "," + own) + "}";
}

TEST(FolderNavigationWire, CommandPayloads) {
  struct Case {
    const char* action;
    std::string payload;
    bool accepted;
  };
  // The popup revision is tried at both ends of its range: 1 and 9007199254740991 pass, 0 and
  // 9007199254740992 fail, as do a fraction and a boolean. The cases that skip payload() leave out
  // a shared key or set the epoch to 0. The last case has a valid shared part but names an action
  // that does not exist.
  const Case cases[] = {
      {"FOLDER_NAV_ROOTS_PAGE", payload(R"("scopeToken":)" + kToken + R"(,"pageToken":)" + kToken),
       true},
      {"FOLDER_NAV_TOGGLE", payload(R"("rowToken":)" + kToken + R"(,"expanded":true)"), true},
      {"FOLDER_NAV_TOGGLE", payload(R"("rowToken":)" + kToken + R"(,"expanded":1)"), false},
      {"FOLDER_NAV_CHILDREN_PAGE",
       payload(R"("rootToken":)" + kToken + R"(,"scopeToken":)" + kToken + R"(,"pageToken":)" +
               kToken),
       true},
      {"FOLDER_NAV_POPUP_OPEN", payload(R"("openToken":)" + kToken), true},
      {"FOLDER_NAV_POPUP_CLOSE", payload(R"("popupRevision":1,"openToken":)" + kToken), true},
      {"FOLDER_NAV_POPUP_CLOSE",
       payload(R"("popupRevision":9007199254740991,"openToken":)" + kToken), true},
      {"FOLDER_NAV_POPUP_CLOSE", payload(R"("popupRevision":0,"openToken":)" + kToken), false},
      {"FOLDER_NAV_POPUP_CLOSE", payload(R"("popupRevision":1.5,"openToken":)" + kToken), false},
      {"FOLDER_NAV_POPUP_CLOSE", payload(R"("popupRevision":true,"openToken":)" + kToken), false},
      {"FOLDER_NAV_POPUP_CLOSE",
       payload(R"("popupRevision":9007199254740992,"openToken":)" + kToken), false},
      {"FOLDER_NAV_POPUP_PAGE",
       payload(R"("popupRevision":2,"openToken":)" + kToken + R"(,"scopeToken":)" + kToken +
               R"(,"pageToken":)" + kToken),
       true},
      {"FOLDER_NAV_OPEN", payload(R"("rowToken":)" + kToken), true},
      {"FOLDER_NAV_OPEN", payload(R"("rowToken":"{0f8fad5b-d9cb-469f-a165-70867728950e}")"), false},
      {"FOLDER_NAV_OPEN", payload(R"("rowToken":"0F8FAD5B-D9CB-469F-A165-70867728950E")"), false},
      {"FOLDER_NAV_BACK", payload(R"("backToken":)" + kToken), true},
      {"FOLDER_NAV_RETRY", payload(R"("scopeToken":)" + kToken), true},
      {"FOLDER_NAV_RETRY", payload(R"("scopeToken":)" + kToken + R"(,"contextEpoch":1)"), false},
      {"FOLDER_NAV_RETRY", R"({"navigationEpoch":1,"scopeToken":)" + kToken + "}", false},
      {"FOLDER_NAV_RETRY",
       R"({"navigationEpoch":0,"projectionRevision":1,"scopeToken":)" + kToken + "}", false},
      {"FOLDER_NAV_CLOSE", payload(""), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderNavigationWire::command(c.action, nlohmann::json::parse(c.payload)), c.accepted)
        << c.action << " " << c.payload;
  }
  // Fails when an action is added or dropped, as a prompt to update the cases above.
  EXPECT_EQ(FolderNavigationWire::actions().size(), 9u);
}

}  // namespace
}  // namespace norvale
