#include "app/composition/AppDesktopHarnessForTesting.h"

// The real program's meeting offer, against the real sound server: what a
// user who accepts the offer and then goes on clicking in the window sees.

namespace norvale::desktop {
namespace {

class MeetingOfferDesktopTest : public AppDesktopTest {};

// メモを開始, then a click on the note's recording button while the start is
// still opening its capture session (the double holds it): the click
// withdraws the accepted start, which ends as one called off, with its
// session released, and never as a device failure.
TEST_F(MeetingOfferDesktopTest, AClickDuringTheAcceptedStartCallsItOffWithoutAFailure) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  NullSink sink("norvale_withdrawn_sink");
  ASSERT_TRUE(sink.loaded());
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  double_.service().script("POST", "/v1/meetings/{id}/capture-sessions",
                           servicedouble::ScriptedReply::delayHandler(6s));
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  joinLogindStandIn(launch);
  constexpr char kCard[] = "会議中ですか？";
  App app(std::move(launch), "meeting-offer-withdrawn");
  ASSERT_TRUE(app.waitRevealed());
  std::this_thread::sleep_for(1500ms);  // a first reading without the client

  PosingClient zoom("zoom", "parecord --device=" + sink.monitor() + " /dev/null");
  const std::optional<std::array<int, 4>> card = waitForScreenWindow(kCard, 20s);
  ASSERT_TRUE(card) << readFile(app.output()).substr(0, 4000);
  std::this_thread::sleep_for(400ms);  // the fade in
  const std::optional<std::array<int, 4>> settled = screenWindowTitled(kCard);
  ASSERT_TRUE(settled);
  // The start button's centre: 136 x 42 at (width - 172, 15) of the card.
  clickScreenForTesting((*settled)[0] + (*settled)[2] - 172 + 68, (*settled)[1] + 15 + 21);

  // The note opens while the start waits for its capture session.
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["noteMeetingID"].is_string() && !r["noteMeetingID"].get<std::string>().empty() &&
           r["noteEditorStage"] == "APPLIED";
  })) << readFile(app.output()).substr(0, 4000);
  const auto requested = [&](const std::string& method, const std::string& ending) {
    std::vector<std::string> paths;
    for (const auto& request : double_.service().requests())
      if (request.method == method && request.path.ends_with(ending)) paths.push_back(request.path);
    return paths;
  };
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return requested("POST", "/capture-sessions").size() == 1; }));
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  const std::optional<json> ended = app.waitFor(
      [](const json& r) {
        const json& panel = r["audioPanel"];
        return panel.is_object() && panel["presented"] == true &&
               panel["captureState"].is_string() &&
               panel["captureState"] != "REQUESTING_PERMISSION" &&
               panel["captureState"] != "STARTING";
      },
      kStartTimeout);
  ASSERT_TRUE(ended);
  const json& panel = (*ended)["audioPanel"];
  EXPECT_EQ(panel["captureState"], "ENDED") << panel.dump();
  EXPECT_EQ(panel["status"], "収録開始を取り消しました。") << panel.dump();
  const fs::path shot = outputDir() / "meeting-offer-withdrawn.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(shot));
  std::cout << "withdrawn meeting start: " << shot.string() << std::endl;
  // The session the start had asked for is released once it is made; no
  // recording runs.
  ASSERT_TRUE(app.waitFor([&](const json&) { return requested("POST", "/control").size() == 1; },
                          kStartTimeout));
  // "/v1/capture-sessions/" and the session's id.
  const std::string released = requested("POST", "/control")[0].substr(21, 36);
  EXPECT_TRUE(app.waitFor([&](const json&) {
    const std::optional<json> session = stores.captures->session(released);
    return session && session->value("state", "") == "ENDED";
  }));
  EXPECT_EQ(stores.captures->sessionCount(), 1);
  EXPECT_EQ(app.report().value()["audioPanel"]["captureState"], "ENDED");
  app.expectEndsOnSignal();
}

// The card names the application whose microphone start it saw, under its
// question, for each kind of source: the name the detection gives that kind.
TEST_F(MeetingOfferDesktopTest, TheOfferNamesTheApplicationItSaw) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  NullSink sink("norvale_named_offer_sink");
  ASSERT_TRUE(sink.loaded());
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  joinLogindStandIn(launch);
  constexpr char kCard[] = "会議中ですか？";
  App app(std::move(launch), "meeting-offer-named");
  ASSERT_TRUE(app.waitRevealed());
  std::this_thread::sleep_for(1500ms);  // a first reading without the client

  struct Case {
    const char* binary;
    const char* named;
    const char* other;  // a name the card must not show then
  };
  for (const Case& c :
       {Case{"zoom", "Zoom", "ブラウザー"}, Case{"firefox", "ブラウザー", "Zoom"}}) {
    SCOPED_TRACE(c.binary);
    std::optional<std::array<int, 4>> card;
    {
      PosingClient client(c.binary, "parecord --device=" + sink.monitor() + " /dev/null");
      card = waitForScreenWindow(kCard, 20s);
      ASSERT_TRUE(card) << readFile(app.output()).substr(0, 4000);
      std::this_thread::sleep_for(400ms);  // the fade in
      const fs::path shot = outputDir() / (std::string("meeting-offer-") + c.binary + ".png");
      card = screenWindowTitled(kCard);
      ASSERT_TRUE(card);
      ASSERT_TRUE(writeScreenPNGForTesting((*card)[0], (*card)[1], (*card)[2], (*card)[3], shot));
      std::cout << "offer for " << c.binary << ": " << shot.string() << std::endl;
      EXPECT_TRUE(app.ask("ShowsText", c.named)) << "the card does not say " << c.named;
      EXPECT_FALSE(app.ask("ShowsText", c.other));
      // The name is drawn on the card, under the question, left of the
      // start button.
      const auto reply = app.call("WidgetBox", g_variant_new("(s)", c.named), "(s)");
      ASSERT_TRUE(reply);
      const gchar* text = nullptr;
      g_variant_get(reply.get(), "(&s)", &text);
      const json box = json::parse(text ? text : "", nullptr, false);
      ASSERT_TRUE(box.is_object()) << box.dump();
      EXPECT_GE(box["x"].get<int>(), (*card)[0] + 20);
      EXPECT_LE(box["x"].get<int>() + box["width"].get<int>(), (*card)[0] + (*card)[2] - 172);
      EXPECT_GE(box["y"].get<int>(), (*card)[1] + 30);
      EXPECT_LE(box["y"].get<int>() + box["height"].get<int>(), (*card)[1] + (*card)[3]);
      EXPECT_GT(nonWhitePixels(shot, 28.0 / (*card)[2], 40.0 / (*card)[3], 120.0 / (*card)[2],
                               56.0 / (*card)[3]),
                20)
          << "nothing drawn where the name is";
      // Closed, so that the next client's start is offered anew.
      clickScreenForTesting((*card)[0] + (*card)[2] - 18, (*card)[1] + 36);
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (screenWindowTitled(kCard) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(2500ms);  // the client's input has ended
  }
  app.expectEndsOnSignal();
}

// The offer accepted with メモを開始, its note opened, while the double holds
// the recording's capture session for `hold`; with `typed`, the user types
// it into the note meanwhile. The status line once the start has settled.
std::string acceptedStartSettles(const char* name, std::chrono::milliseconds hold,
                                 const char* typed = nullptr) {
  TestTone tone;
  EXPECT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  NullSink sink((std::string("norvale_") + name + "_sink").c_str());
  EXPECT_TRUE(sink.loaded());
  LogindStandIn logind;
  EXPECT_TRUE(logind.owned());
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  double_.service().script("POST", "/v1/meetings/{id}/capture-sessions",
                           servicedouble::ScriptedReply::delayHandler(hold));
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  joinLogindStandIn(launch);
  constexpr char kCard[] = "会議中ですか？";
  App app(std::move(launch), name);
  if (!app.waitRevealed()) return "";
  std::this_thread::sleep_for(1500ms);  // a first reading without the client
  PosingClient zoom("zoom", "parecord --device=" + sink.monitor() + " /dev/null");
  if (!waitForScreenWindow(kCard, 20s)) {
    ADD_FAILURE() << "no offer card";
    return "";
  }
  std::this_thread::sleep_for(400ms);  // the fade in
  const std::optional<std::array<int, 4>> card = screenWindowTitled(kCard);
  if (!card) return "";
  clickScreenForTesting((*card)[0] + (*card)[2] - 172 + 68, (*card)[1] + 15 + 21);
  if (!app.waitFor([](const json& r) {
        return r["noteMeetingID"].is_string() && !r["noteMeetingID"].get<std::string>().empty() &&
               r["noteEditorStage"] == "APPLIED";
      }))
    return "";
  const auto asked = [&] {
    for (const auto& request : double_.service().requests())
      if (request.method == "POST" && request.path.ends_with("/capture-sessions")) return true;
    return false;
  };
  if (!app.waitFor([&](const json&) { return asked(); })) return "";
  if (typed) {
    EXPECT_TRUE(app.ask("EditorType", typed)) << "the note took no typing while the start waited";
  }
  const std::optional<json> settled = app.waitFor(
      [](const json& r) {
        const json& line = r["projected"]["status"];
        return line.is_string() &&
               line.get<std::string>().find("MEETING_INVITATION") != std::string::npos;
      },
      hold + 60s);
  const fs::path shot = outputDir() / (std::string(name) + ".png");
  EXPECT_TRUE(app.writeDrawnSnapshot(shot));
  std::cout << "meeting offer: " << shot.string() << std::endl;
  app.expectEndsOnSignal();
  return settled ? (*settled)["projected"]["status"].get<std::string>() : "";
}

// The capture session answers only after the offer's thirty seconds: once
// the start settles the note says the offer ran out while it was checked.
TEST_F(MeetingOfferDesktopTest, AStartThatSettlesAfterTheOffersTimeSaysItRanOut) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  EXPECT_EQ(acceptedStartSettles("meeting-offer-late", 32s),
            "録音開始の確認中に通知の有効時間が過ぎました。ノートを保持しています。録音する場合は"
            "通常の開始ボタンを押してください。（MEETING_INVITATION_EXPIRED）");
}

// The offer is good for thirty seconds: the card goes when they are over,
// and a click where its start button was, then, makes no note at the
// service.
TEST_F(MeetingOfferDesktopTest, TheOfferGoesWhenItsTimeIsOverAndALateClickMakesNoNote) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  NullSink sink("norvale_expired_offer_sink");
  ASSERT_TRUE(sink.loaded());
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  joinLogindStandIn(launch);
  constexpr char kCard[] = "会議中ですか？";
  App app(std::move(launch), "meeting-offer-expired");
  ASSERT_TRUE(app.waitRevealed());
  std::this_thread::sleep_for(1500ms);  // a first reading without the client
  const int notesBefore = stores.meetings->createCount();

  PosingClient zoom("zoom", "parecord --device=" + sink.monitor() + " /dev/null");
  const std::optional<std::array<int, 4>> card = waitForScreenWindow(kCard, 20s);
  ASSERT_TRUE(card) << readFile(app.output()).substr(0, 4000);
  const auto shown = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(400ms);  // the fade in
  const std::optional<std::array<int, 4>> settled = screenWindowTitled(kCard);
  ASSERT_TRUE(settled);
  // Gone within its thirty seconds and the second the observation takes to
  // see them over (and the fade out).
  while (screenWindowTitled(kCard) && std::chrono::steady_clock::now() < shown + 33s)
    std::this_thread::sleep_for(100ms);
  const auto gone = std::chrono::steady_clock::now();
  EXPECT_FALSE(screenWindowTitled(kCard))
      << "the card still shows "
      << std::chrono::duration_cast<std::chrono::seconds>(gone - shown).count()
      << " s after it appeared";
  EXPECT_GE(gone - shown, 29s) << "the card went before its time";
  // Where the start button was.
  clickScreenForTesting((*settled)[0] + (*settled)[2] - 172 + 68, (*settled)[1] + 15 + 21);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(stores.meetings->createCount(), notesBefore) << "a late click made a note";
  const json report = app.report().value();
  EXPECT_TRUE(!report["noteMeetingID"].is_string() ||
              report["noteMeetingID"].get<std::string>().empty())
      << report["noteMeetingID"].dump();
  app.expectEndsOnSignal();
}

// The note is typed into while the accepted start still waits for its
// capture session: once the start settles, the note says its input changed
// under the start.
TEST_F(MeetingOfferDesktopTest, AStartUnderWhichTheNoteWasTypedIntoSaysTheInputChanged) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  EXPECT_EQ(acceptedStartSettles("meeting-offer-typed", 6s, " memo"),
            "録音開始の確認中に本文の入力が変わったため、開始を中止しました。入力を確定してから通"
            "常の開始ボタンを押してください。（MEETING_INVITATION_CONTEXT_CHANGED）");
}

}  // namespace
}  // namespace norvale::desktop
