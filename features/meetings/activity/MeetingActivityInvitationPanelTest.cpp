/*
 * Drives the invitation panel through a fake view, fake settings and a clock that is a plain
 * number, so an offer ages without any waiting. The fixture writes both callbacks into one list of
 * strings, which shows how many answers came and in what order. The tests hand offers to present,
 * press the buttons on the fake view and compare the cards it recorded with the expected ones.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "features/meetings/activity/MeetingActivityInvitationPanel.h"
#include "platform/ui/FakeDesktopSettings.h"
#include "platform/ui/FakeMeetingInvitationPanelView.h"

namespace norvale {
namespace {

constexpr std::uint64_t kCardSecond = 1'000'000'000;

MeetingActivityInvitation offer(
    std::uint64_t createdAt, MeetingActivitySourceKind source = MeetingActivitySourceKind::zoom) {
  return MeetingActivityInvitation{crypto::UUID::random(), source, createdAt};
}

// The panel keeps references to the view and the settings and reads the clock through a lambda, so
// all three are declared before it: members are built in order and destroyed in reverse. The
// lambdas capture this, so a Fixture must stay where it was built, neither copied nor moved.
struct Fixture {
  FakeMeetingInvitationPanelView view;
  FakeDesktopSettings desktop;
  std::uint64_t now = 100 * kCardSecond;
  MeetingActivityInvitationPanel panel{view, desktop, [this] { return now; }};
  std::vector<std::string> answers;

  Fixture() {
    panel.onStart = [this](const crypto::UUID& token) {
      answers.push_back("start " + token.lowercaseString());
    };
    panel.onDismiss = [this] { answers.push_back("dismiss"); };
  }
};

TEST(MeetingActivityInvitationPanel, PlacesTheCardAtTheTopRightOrNowhere) {
  struct Case {
    UIRect visible;
    std::optional<UIRect> card;
  };
  // The card keeps 16 from the top and right edges. In the third frame x is 200 + 1000 - 16 - 360
  // = 824 and y is 30 + 16 = 46. A frame 360 wide leaves 360 - 32 = 328, just the minimum; 359
  // leaves 327, so there is no card.
  const Case cases[] = {
      {{0, 0, 1000, 103}, std::nullopt},
      {{0, 0, 1000, 104}, UIRect{624, 16, 360, 72}},
      {{200, 30, 1000, 800}, UIRect{824, 46, 360, 72}},
      {{0, 0, 360, 800}, UIRect{16, 16, 328, 72}},
      {{0, 0, 359, 800}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeetingActivityInvitationPanel::placement(c.visible), c.card)
        << c.visible.width << " x " << c.visible.height;
  }
}

TEST(MeetingActivityInvitationPanel, ShowsACurrentOfferOnceAndReplacesItWithAnother) {
  Fixture f;
  const MeetingActivityInvitation first = offer(f.now);
  f.panel.present(first);
  ASSERT_EQ(f.view.cards.size(), 1u);
  // 904 + 360 + 16 puts the right edge of the fake view's default frame at 1280.
  EXPECT_EQ(f.view.cards[0].frame, (UIRect{904, 16, 360, 72}));
  EXPECT_TRUE(f.view.cards[0].animated);
  EXPECT_EQ(f.view.cards[0].source, "Zoom");
  // The same offer 10 s later: no fade out and in.
  f.now += 10 * kCardSecond;
  f.panel.present(first);
  EXPECT_EQ(f.view.cards.size(), 1u);
  EXPECT_TRUE(f.view.shown());
  // Another offer: the first card goes, a new one comes at the same place.
  const MeetingActivityInvitation second = offer(f.now, MeetingActivitySourceKind::teams);
  f.panel.present(second);
  ASSERT_EQ(f.view.cards.size(), 2u);
  EXPECT_FALSE(f.view.cards[0].enabled);
  EXPECT_EQ(f.view.cards[1].frame, f.view.cards[0].frame);
  EXPECT_EQ(f.view.cards[1].source, "Microsoft Teams");
  EXPECT_EQ(f.panel.invitation(), second);
  // None hides; none again changes nothing.
  f.panel.present(std::nullopt);
  EXPECT_FALSE(f.view.shown());
  f.panel.present(std::nullopt);
  EXPECT_EQ(f.view.cards.size(), 2u);
  EXPECT_TRUE(f.answers.empty());
}

TEST(MeetingActivityInvitationPanel, ShowsNothingForAnOfferThirtySecondsOldOrWithoutRoom) {
  Fixture f;
  // Exactly 30 s is already too old.
  f.panel.present(offer(f.now - 30 * kCardSecond));
  f.panel.present(offer(f.now + 1));  // a clock before its creation
  EXPECT_TRUE(f.view.cards.empty());
  EXPECT_FALSE(f.panel.invitation());
  // From here the offers are current and only room is lacking: first there is no frame at all,
  // then one that is 1 too narrow.
  f.view.frame = std::nullopt;
  f.panel.present(offer(f.now));
  f.view.frame = UIRect{0, 0, 359, 800};
  f.panel.present(offer(f.now));
  EXPECT_TRUE(f.view.cards.empty());
  EXPECT_FALSE(f.panel.invitation());
}

TEST(MeetingActivityInvitationPanel, AStartIsReportedOnceInTimeAndTurnsIntoACloseWhenLate) {
  struct Case {
    std::uint64_t age;
    bool started;
  };
  for (const Case c : {Case{29 * kCardSecond, true}, Case{30 * kCardSecond, false}}) {
    Fixture f;
    const MeetingActivityInvitation shown = offer(f.now);
    f.panel.present(shown);
    f.now += c.age;
    // Copied before the press, so that the button's callback can be called again after the card
    // was hidden.
    auto start = f.view.cards.back().start;
    f.view.pressStart();
    // A second click during the fade reaches a disabled card; even a
    // stray call of the same button reports nothing more.
    f.view.pressStart();
    start();
    ASSERT_EQ(f.answers.size(), 1u);
    EXPECT_EQ(f.answers[0], c.started ? "start " + shown.token.lowercaseString() : "dismiss");
    EXPECT_FALSE(f.view.shown());
    EXPECT_FALSE(f.panel.invitation());
  }
}

TEST(MeetingActivityInvitationPanel, ReducedMotionShowsAndHidesAtOnceAndTheCardFollowsTheLook) {
  Fixture f;
  f.desktop.setReducedMotion(true);
  f.desktop.setAppearance(Appearance::dark);
  f.panel.present(offer(f.now));
  ASSERT_EQ(f.view.cards.size(), 1u);
  EXPECT_FALSE(f.view.cards[0].animated);
  EXPECT_EQ(f.view.cards[0].appearance, Appearance::dark);
  f.view.pressClose();
  // An empty value would fail too, so this also proves that the card was hidden at all.
  EXPECT_EQ(f.view.cards[0].hiddenAnimated, std::optional<bool>(false));
  EXPECT_EQ(f.answers, std::vector<std::string>{"dismiss"});
}

}  // namespace
}  // namespace norvale
