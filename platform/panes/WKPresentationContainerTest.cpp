/*
 * Checks when the container paints its surface and with which colour, using fake settings that
 * notify on demand and a fake surface that counts background paints. The count matters as much as
 * the colour, since a needless repaint would leave the same colour behind. The last test joins the
 * container with the presentation gate on one shared surface.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "base/async/ManualExecutor.h"
#include "platform/panes/WKPresentationContainer.h"
#include "platform/panes/WKPresentationGate.h"
#include "platform/ui/FakeDesktopSettings.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/ui/appearance/NorvaleAppearance.h"

namespace norvale {
namespace {

// The colours the page fill must resolve to, written out so that the expectation does not go
// through the resolver under test.
const UIColor kLightPage = UIColor::fromRGB(0xF7F8F3);
const UIColor kDarkPage = UIColor::fromRGB(0x292929);
// The light colour comes first and the dark one second, so under the dark appearance this resolves
// to 0x79B7CB.
constexpr UIColorPair kDrop{0x215E73, 0x79B7CB};

// Members are destroyed in reverse order, so the container goes before the settings it must not
// outlive. It sits in a unique_ptr so that a test can destroy it early.
struct ContainerFixture {
  FakeDesktopSettings settings;
  std::shared_ptr<FakePaneSurface> surface = std::make_shared<FakePaneSurface>();
  std::unique_ptr<WKPresentationContainer> container =
      std::make_unique<WKPresentationContainer>(surface, settings);
};

TEST(WKPresentationContainerTest, StartsWithoutAFillAndPaintsNothing) {
  ContainerFixture f;
  EXPECT_EQ(f.container->presentationFill(), std::nullopt);
  EXPECT_EQ(f.surface->background(), std::nullopt);
  // An appearance change with no fill set must not reach paint(), which would have no colour to
  // resolve.
  f.settings.setAppearance(Appearance::dark);
  EXPECT_EQ(f.surface->backgroundPaints(), 0);
}

TEST(WKPresentationContainerTest, PaintsTheFillUnderTheCurrentAppearanceAndFollowsItsChanges) {
  ContainerFixture f;
  f.container->setPresentationFill(NorvaleAppearance::page);
  EXPECT_EQ(f.container->presentationFill(), NorvaleAppearance::page);
  EXPECT_EQ(f.surface->background(), kLightPage);

  f.settings.setAppearance(Appearance::dark);
  EXPECT_EQ(f.surface->background(), kDarkPage);
  f.settings.setAppearance(Appearance::light);
  EXPECT_EQ(f.surface->background(), kLightPage);

  // A new fill is painted at once, under the appearance of the moment.
  f.settings.setAppearance(Appearance::dark);
  f.container->setPresentationFill(kDrop);
  EXPECT_EQ(f.surface->background(), UIColor::fromRGB(0x79B7CB));
  // Five paints: the first fill, the changes to dark, light and dark again, and the new fill.
  EXPECT_EQ(f.surface->backgroundPaints(), 5);
}

TEST(WKPresentationContainerTest, ReducedMotionAloneDoesNotRepaint) {
  ContainerFixture f;
  f.container->setPresentationFill(NorvaleAppearance::page);
  f.settings.setReducedMotion(true);
  EXPECT_EQ(f.surface->backgroundPaints(), 1);
}

// Clearing neither paints nor erases, so the count stays at 1 through the change to dark and the
// light colour remains.
TEST(WKPresentationContainerTest, ClearingTheFillKeepsThePaintedColourThroughLaterChanges) {
  ContainerFixture f;
  f.container->setPresentationFill(NorvaleAppearance::page);
  f.container->setPresentationFill(std::nullopt);
  EXPECT_EQ(f.container->presentationFill(), std::nullopt);
  f.settings.setAppearance(Appearance::dark);
  EXPECT_EQ(f.surface->background(), kLightPage);
  EXPECT_EQ(f.surface->backgroundPaints(), 1);

  // Set again, it paints under the appearance the desktop has now.
  f.container->setPresentationFill(NorvaleAppearance::page);
  EXPECT_EQ(f.surface->background(), kDarkPage);
}

TEST(WKPresentationContainerTest, StopsFollowingTheAppearanceWhenDestroyed) {
  ContainerFixture f;
  f.container->setPresentationFill(NorvaleAppearance::page);
  EXPECT_EQ(f.settings.observerCount(), 1u);
  f.container.reset();
  // Destruction must remove the observer itself, since its callback holds a raw pointer to the
  // container.
  EXPECT_EQ(f.settings.observerCount(), 0u);
  f.settings.setAppearance(Appearance::dark);
  EXPECT_EQ(f.surface->background(), kLightPage);
}

// Gate and container touch different properties of the surface, so a repaint while concealed
// leaves alpha and hit testing alone.
TEST(WKPresentationContainerTest, TheGateConcealsAndRevealsTheContainersSurfaceWithItsFill) {
  ContainerFixture f;
  ManualExecutor executor;
  WKPresentationGate gate(executor);
  f.container->setPresentationFill(NorvaleAppearance::page);
  gate.conceal(f.container->surface());
  EXPECT_FALSE(f.surface->hitTesting());
  EXPECT_EQ(f.surface->alpha(), 0);
  // The card keeps following the appearance while it waits to be shown.
  f.settings.setAppearance(Appearance::dark);
  EXPECT_EQ(f.surface->background(), kDarkPage);
  gate.reveal();
  EXPECT_TRUE(f.surface->hitTesting());
  EXPECT_EQ(f.surface->alpha(), 1);
}

}  // namespace
}  // namespace norvale
