/*
 * Tests the note sharing panel through the whole application delegate, with fakes for the service,
 * the panels, the panel's controls and the clipboard. The fixture launches the application,
 * installs a request handler and then puts a manageable note in place as the open one. Each test
 * opens the panel through the delegate and reads back the panel, the fake controls or the recorded
 * requests. Work queued on the fake executor moves only when a test drives it, so results of
 * requests are read after `run`.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/AuxiliaryPanels.h"
#include "features/sharing/panel/SharingPresentation.h"
#include "platform/ui/FakeSharingPanelControls.h"

namespace norvale {
namespace sharing_panel_test {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kMeeting[] = "00000000-0000-4000-8000-00000000c001";

FakeHTTPTransport::Reply reply(int status, const json& body) {
  FakeHTTPTransport::Reply answer;
  answer.status = status;
  answer.headers = HTTPHeaders{{"Content-Type", "application/json"}};
  answer.body = body.dump();
  return answer;
}

// The delegate on fakes with a note open that the user manages; the
// service answers the sharing reads and records every request.
struct SharingFixture {
  AppHarness harness;
  std::vector<FakeSharingPanelControls*> made;
  std::vector<std::string> paths;

  SharingFixture() {
    harness.useFixtureEnvironment();
    // The panel owns the controls it is given, while `made` keeps plain pointers to them. Its size
    // therefore counts the openings that built controls, but a pointer may be followed only while
    // its panel is still there.
    harness.makeSharingControls = [this]() -> std::unique_ptr<SharingPanelControls> {
      auto controls = std::make_unique<FakeSharingPanelControls>();
      made.push_back(controls.get());
      return controls;
    };
    harness.launch();
    harness.loadPage();
    // Installed after launch and page load, so `paths` holds none of the requests those steps
    // make.
    harness.http.setHandler([this](const HTTPRequest& request) {
      // Cuts off everything before "/v1/", so an entry reads like "GET /v1/meetings/<id>/grants"
      // whatever the host is.
      const std::string path = request.url.substr(request.url.find("/v1/"));
      paths.push_back(request.method + " " + path);
      if (path.ends_with("/grants")) return reply(200, {{"grants", json::array()}});
      if (path.ends_with("/query"))
        return reply(200, {{"items", json::array()}, {"next_cursor", nullptr}});
      // Any path that matches neither suffix gets the public link's answer, here one with no link:
      // null id and url at version 0.
      return reply(200,
                   {{"id", nullptr}, {"audience", "PRIVATE"}, {"version", 0}, {"url", nullptr}});
    });
    // Written straight into the note state, replacing whatever the launch left there; tests that
    // need another note overwrite it in the same way.
    noteStateOf(app()).open = OpenNote::read(json{{"id", kMeeting}, {"can_manage", true}});
  }
  AppDelegate& app() { return *harness.delegate; }
  void run() {
    // Time moves first, so that delayed work of up to 300 ms comes due, and then the queue is
    // drained together with whatever that work adds.
    harness.executor.advance(300ms);
    harness.executor.runUntilIdle();
  }
};

TEST(SharingPanel, OpensForAManagedNoteAndReadsItsSharesAndLink) {
  SharingFixture f;
  f.app().showSharing();
  ASSERT_TRUE(f.app().windows().auxiliaryPanel);
  const auto* panel = f.harness.panels.shownPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->request.heading, "ノートを共有");
  EXPECT_EQ(panel->request.preferredWidth, 1000);
  ASSERT_EQ(panel->request.items.size(), 1u);
  EXPECT_EQ(panel->request.items[0].kind, PanelItem::Kind::view);
  ASSERT_EQ(f.made.size(), 1u);
  EXPECT_EQ(panel->request.items[0].content, f.made[0]);
  EXPECT_EQ(f.app().auxiliaryPanelsForTesting().sharingState().sharingMeetingID, kMeeting);
  f.run();
  // The whole list is compared, so a changed order or one extra request fails the test as much as
  // a missing one.
  EXPECT_EQ(f.paths,
            (std::vector<std::string>{"GET /v1/meetings/" + std::string(kMeeting) + "/public-link",
                                      "GET /v1/meetings/" + std::string(kMeeting) + "/grants",
                                      "POST /v1/share-targets/query"}));
  EXPECT_EQ(f.made[0]->text(SharingControl::status),
            "まだ直接共有している相手はいません。名前を入力して探せます。");
  EXPECT_EQ(f.made[0]->text(SharingControl::publicStatus), "リンクによる共有は無効です。");

  // Shown already: a second opening does nothing.
  f.app().showSharing();
  EXPECT_EQ(f.made.size(), 1u);
}

// リンクをコピー says what the desktop's clipboard did with the link.
TEST(SharingPanel, CopyingTheLinkSaysWhetherTheClipboardTookIt) {
  SharingFixture f;
  const std::string link =
      "http://127.0.0.1:4317/share#token=abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-x";
  // Replaces the fixture's handler, so `paths` records nothing in this test. It must be in place
  // before the panel opens, as the link shown comes from this reply.
  f.harness.http.setHandler([&](const HTTPRequest& request) {
    const std::string path = request.url.substr(request.url.find("/v1/"));
    if (path.ends_with("/grants")) return reply(200, {{"grants", json::array()}});
    if (path.ends_with("/query"))
      return reply(200, {{"items", json::array()}, {"next_cursor", nullptr}});
    return reply(200, {{"id", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b"},
                       {"audience", "WORKSPACE"},
                       {"version", 2},
                       {"url", link}});
  });
  f.app().showSharing();
  f.run();
  ASSERT_EQ(f.made.size(), 1u);
  FakeSharingPanelControls& controls = *f.made[0];
  // The refusal comes first, while the clipboard is still empty, so the check for no text proves
  // that the failed copy left nothing behind. The second press on the same controls then shows
  // that a retry works.
  f.harness.clipboard.refuseText = true;
  controls.press(SharingControl::publicCopy);
  EXPECT_EQ(controls.text(SharingControl::publicStatus),
            "リンクをコピーできませんでした。もう一度お試しください。");
  EXPECT_FALSE(f.harness.clipboard.text);
  f.harness.clipboard.refuseText = false;
  controls.press(SharingControl::publicCopy);
  EXPECT_EQ(controls.text(SharingControl::publicStatus), "リンクをコピーしました。");
  EXPECT_EQ(f.harness.clipboard.text, link);
}

TEST(SharingPanel, ANoteTheUserCannotManageOpensNothing) {
  // Four ways of not being manageable: the flag is false, missing, or the string "true" instead of
  // a boolean, or the note has no id. Each case gets a fresh fixture, so no panel or request
  // carries over.
  for (const json& meeting :
       {json{{"id", kMeeting}, {"can_manage", false}}, json{{"id", kMeeting}},
        json{{"id", kMeeting}, {"can_manage", "true"}}, json{{"can_manage", true}}}) {
    SharingFixture f;
    noteStateOf(f.app()).open = OpenNote::read(meeting);
    f.app().showSharing();
    EXPECT_FALSE(f.app().windows().auxiliaryPanel) << meeting.dump();
    EXPECT_TRUE(f.made.empty());
    // The queue is run before the check, so a request that was merely waiting would be caught too.
    f.run();
    EXPECT_TRUE(f.paths.empty());
  }
}

TEST(SharingPanel, AnotherNoteRequestedMakesTheOpenPanelStaleAndClosingEmptiesIt) {
  SharingFixture f;
  f.app().showSharing();
  f.run();
  // The baseline after the opening reads; typing and reloading in the stale panel must leave the
  // count exactly here.
  const std::size_t asked = f.paths.size();
  // Another note was asked for: the panel's coordinators act no more.
  ++noteStateOf(f.app()).requestGeneration;
  f.made[0]->type("sato");
  f.made[0]->press(SharingControl::publicReload);
  f.run();
  EXPECT_EQ(f.paths.size(), asked);

  f.app().closeAuxiliaryPresentationOnly();
  EXPECT_FALSE(f.app().windows().auxiliaryPanel);
  EXPECT_FALSE(f.app().auxiliaryPanelsForTesting().sharingState().sharingMeetingID);
  EXPECT_FALSE(f.app().auxiliaryPanelsForTesting().sharingState().sharingInstance);
  EXPECT_FALSE(f.app().auxiliaryPanelsForTesting().sharingState().presentation);
  f.harness.executor.runUntilIdle();

  // A new opening is a new instance with its own controls.
  f.app().showSharing();
  ASSERT_EQ(f.made.size(), 2u);
  f.run();
  // Only growth is checked: the new instance reads again, where the stale one no longer could.
  EXPECT_GT(f.paths.size(), asked);
}

TEST(SharingPanel, TheCloseButtonEndsThePanel) {
  SharingFixture f;
  f.app().showSharing();
  ASSERT_TRUE(f.harness.panels.click("閉じる"));
  // Draining first lets the checks below hold whether the panel's state is cleared at once or by
  // queued work.
  f.harness.executor.runUntilIdle();
  EXPECT_FALSE(f.app().windows().auxiliaryPanel);
  EXPECT_FALSE(f.app().auxiliaryPanelsForTesting().sharingState().presentation);
}

}  // namespace sharing_panel_test
}  // namespace norvale
