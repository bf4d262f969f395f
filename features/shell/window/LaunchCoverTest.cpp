/*
 * Drives both window covers against fake views, fake settings and a fake window. The launch cover
 * tests follow reveal() into a fade or an immediate removal, then check that the view is detached
 * and the owner called once, whichever event ends it. The inactive cover tests check when it is
 * raised, shown and repainted. A test ends a fade itself by calling completeFade() on the fake
 * view.
 */
#include <gtest/gtest.h>

#include <memory>

#include "features/shell/window/InactiveCover.h"
#include "features/shell/window/LaunchCover.h"
#include "platform/ui/FakeDesktopSettings.h"
#include "platform/ui/FakeInactiveCoverView.h"
#include "platform/ui/FakeLaunchCoverView.h"
#include "platform/ui/FakeWindow.h"

namespace norvale {
namespace {

// The cover is declared after the settings and the window, so it is destroyed first, while the
// objects it observes still exist.
struct CoverFixture {
  FakeDesktopSettings settings;
  FakeWindow window;
  // Points into the view the cover owns, so it must not be used once the cover is gone.
  FakeLaunchCoverView* view = nullptr;
  std::unique_ptr<LaunchCover> cover;
  int finished = 0;

  explicit CoverFixture(bool inWindow = true) {
    auto owned = std::make_unique<FakeLaunchCoverView>(inWindow ? &window : nullptr);
    view = owned.get();
    cover = std::make_unique<LaunchCover>(std::move(owned), settings);
    cover->setOnFinish([this] { ++finished; });
  }
};

TEST(LaunchCover, FadesOnceWhenTheWindowIsFullyVisible) {
  CoverFixture f;
  EXPECT_EQ(f.view->logo, "zunkalogodark.png");
  f.cover->reveal();
  ASSERT_TRUE(f.view->fading());
  EXPECT_DOUBLE_EQ(f.view->fadeSeconds, 0.18);
  EXPECT_DOUBLE_EQ(f.view->fadeTiming.x1, 0.2);
  EXPECT_DOUBLE_EQ(f.view->fadeTiming.y1, 0.8);
  EXPECT_DOUBLE_EQ(f.view->fadeTiming.x2, 0.2);
  EXPECT_DOUBLE_EQ(f.view->fadeTiming.y2, 1.0);
  EXPECT_TRUE(f.view->attached);
  EXPECT_EQ(f.finished, 0);

  // The end of the fade runs finish(), which detaches the view, drops the window and motion
  // observations and calls the owner.
  f.view->completeFade();
  EXPECT_FALSE(f.view->attached);
  EXPECT_EQ(f.finished, 1);
  // Nothing is left observing once the cover is gone.
  EXPECT_EQ(f.window.observerCount(), 0u);
  EXPECT_EQ(f.settings.observerCount(), 1u);  // the logo's, owned by the cover
}

TEST(LaunchCover, RemovesAtOnceWhenAFadeWouldNotBeSeen) {
  struct Case {
    const char* name;
    WindowPresence presence;
    bool inWindow;
    bool reducedMotion;
  };
  WindowPresence visible{true, false, false, true, false};
  WindowPresence minimized = visible;
  minimized.minimized = true;
  WindowPresence occluded = visible;
  occluded.occluded = true;
  WindowPresence hidden = visible;
  hidden.visible = false;
  // Each case makes one condition of the fade false. With no window, reveal() must still finish,
  // since there is no presence to ask.
  const Case cases[] = {
      {"minimised", minimized, true, false},   {"occluded", occluded, true, false},
      {"hidden", hidden, true, false},         {"no window", visible, false, false},
      {"reduced motion", visible, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoverFixture f(c.inWindow);
    // Set before reveal(), which reads both to choose between fading and finishing at once.
    f.window.setPresence(c.presence);
    f.settings.setReducedMotion(c.reducedMotion);
    f.cover->reveal();
    EXPECT_EQ(f.view->fadeCount, 0);
    EXPECT_FALSE(f.view->attached);
    EXPECT_EQ(f.finished, 1);
  }
}

TEST(LaunchCover, EndsTheFadeWhenTheWindowStopsBeingVisibleOrMotionIsReduced) {
  {
    CoverFixture f;
    f.cover->reveal();
    WindowPresence covered = f.window.presence();
    covered.occluded = true;
    f.window.setPresence(covered);
    EXPECT_FALSE(f.view->attached);
    EXPECT_EQ(f.finished, 1);
  }
  {
    CoverFixture f;
    f.cover->reveal();
    f.window.send({WindowEventKind::resized, {}});  // not about visibility
    EXPECT_TRUE(f.view->attached);
    // The motion observer rereads the preference, so a change that leaves it false lets the fade
    // go on.
    f.settings.setAppearance(Appearance::dark);  // a settings change that is not motion
    EXPECT_TRUE(f.view->attached);
    f.settings.setReducedMotion(true);
    EXPECT_FALSE(f.view->attached);
    EXPECT_EQ(f.finished, 1);
    // The fade's own end afterwards changes nothing.
    f.view->completeFade();
    EXPECT_EQ(f.finished, 1);
  }
}

TEST(LaunchCover, FinishAndRevealAfterFinishCallTheOwnerOnlyOnce) {
  CoverFixture f;
  f.cover->finish();
  // The first call detached the view, so this one returns early; reveal() then stops because
  // nothing is waiting any more.
  f.cover->finish();
  f.cover->reveal();
  EXPECT_EQ(f.finished, 1);
  EXPECT_EQ(f.view->fadeCount, 0);
  EXPECT_FALSE(f.cover->isWaiting());
}

TEST(LaunchCover, RevealTwiceStartsOneFade) {
  CoverFixture f;
  f.cover->reveal();
  // The view is still attached during the fade, so only the cleared waiting flag stops a second
  // one.
  f.cover->reveal();
  EXPECT_EQ(f.view->fadeCount, 1);
}

TEST(LaunchCover, OwnerMayDestroyTheCoverFromItsFinishCallback) {
  CoverFixture f;
  // Replaces the fixture's callback, so it counts for itself before destroying the cover.
  f.cover->setOnFinish([&f] {
    ++f.finished;
    f.cover.reset();
  });
  f.cover->reveal();
  WindowPresence gone = f.window.presence();
  gone.visible = false;
  f.window.setPresence(gone);  // finish runs inside the window's notification
  EXPECT_EQ(f.finished, 1);
  EXPECT_EQ(f.cover, nullptr);
  EXPECT_EQ(f.window.observerCount(), 0u);
}

TEST(LaunchCover, LogoFollowsTheAppearanceWhileShown) {
  CoverFixture f;
  // No reveal() is needed: the logo is followed from construction for as long as the view is
  // attached.
  f.settings.setAppearance(Appearance::dark);
  EXPECT_EQ(f.view->logo, "zunkalogoblue.png");
  f.settings.setAppearance(Appearance::light);
  EXPECT_EQ(f.view->logo, "zunkalogodark.png");
}

TEST(InactiveCover, ShowsRaisesAndFollowsTheAppearance) {
  FakeDesktopSettings settings;
  auto owned = std::make_unique<FakeInactiveCoverView>();
  auto* view = owned.get();
  InactiveCover cover(std::move(owned), settings, false);
  EXPECT_FALSE(view->shown);
  // Building it hidden goes through setPresented(false), which never raises the view.
  EXPECT_EQ(view->raiseCount, 0);
  EXPECT_EQ(view->message, "Zunka is here");
  EXPECT_EQ(view->messageColor, 0x242420u);
  EXPECT_EQ(view->logo, "zunkalogodark.png");

  cover.setPresented(true);
  EXPECT_TRUE(view->shown);
  EXPECT_TRUE(cover.presented());
  EXPECT_EQ(view->raiseCount, 1);
  cover.setPresented(true);  // another view may have been added above meanwhile
  EXPECT_EQ(view->raiseCount, 2);

  settings.setAppearance(Appearance::dark);
  EXPECT_EQ(view->messageColor, 0x93CDE0u);
  EXPECT_EQ(view->logo, "zunkalogoblue.png");

  cover.setPresented(false);
  EXPECT_FALSE(view->shown);
  EXPECT_EQ(view->raiseCount, 2);
}

TEST(InactiveCover, BuiltPresentedIsShownOnTop) {
  FakeDesktopSettings settings;
  settings.setAppearance(Appearance::dark);
  auto owned = std::make_unique<FakeInactiveCoverView>();
  auto* view = owned.get();
  // The dark appearance was set before construction, so the constructor itself must pick the logo
  // and raise the view.
  InactiveCover cover(std::move(owned), settings, true);
  EXPECT_TRUE(view->shown);
  EXPECT_EQ(view->raiseCount, 1);
  EXPECT_EQ(view->logo, "zunkalogoblue.png");
}

}  // namespace
}  // namespace norvale
