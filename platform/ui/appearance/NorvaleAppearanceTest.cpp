/*
 * Checks the shared palette and the surface that paints with it. The palette tests resolve each
 * entry under both appearances and compare it with separately written channel values. The surface
 * tests change a fake desktop's settings and count the colours handed to the paint callback, which
 * shows both that a needed repaint happens and that a needless one does not.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/ui/FakeDesktopSettings.h"
#include "platform/ui/appearance/NorvaleAppearance.h"
#include "platform/ui/appearance/NorvaleSurface.h"

namespace norvale {
namespace {

// The double divisor keeps the division from truncating: 0x79 is 121 and gives 121 / 255.0, where
// an integer division would give 0.
UIColor rgb(int red, int green, int blue) {
  return {red / 255.0, green / 255.0, blue / 255.0, 1.0};
}

struct PaletteCase {
  const char* name;
  UIColorPair entry;
  UIColor light;
  UIColor dark;
};

TEST(NorvaleAppearanceTest, EachSharedColourResolvesToItsValueUnderEachAppearance) {
  const PaletteCase cases[] = {
      {"page", NorvaleAppearance::page, rgb(0xF7, 0xF8, 0xF3), rgb(0x29, 0x29, 0x29)},
      {"raised", NorvaleAppearance::raised, rgb(0xFF, 0xFF, 0xFF), rgb(0x36, 0x36, 0x36)},
      {"text", NorvaleAppearance::text, rgb(0x24, 0x24, 0x20), rgb(0xEE, 0xEE, 0xEC)},
      {"secondary", NorvaleAppearance::secondary, rgb(0x68, 0x68, 0x61), rgb(0xA3, 0xA3, 0x9F)},
      {"border", NorvaleAppearance::border, rgb(0xD9, 0xD9, 0xD1), rgb(0x4A, 0x4A, 0x48)},
      {"action", NorvaleAppearance::action, rgb(0x21, 0x5E, 0x73), rgb(0x21, 0x5E, 0x73)},
      {"accent", NorvaleAppearance::accent, rgb(0x21, 0x5E, 0x73), rgb(0x79, 0xB7, 0xCB)},
  };
  for (const auto& c : cases) {
    // Adds the entry's name to a failure message, since the loop's expectations share the same
    // source lines.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NorvaleAppearance::resolve(c.entry, Appearance::light), c.light);
    EXPECT_EQ(NorvaleAppearance::resolve(c.entry, Appearance::dark), c.dark);
  }
}

TEST(NorvaleAppearanceTest, ColorTakesTheLightValueFirst) {
  // The two values must differ here, or swapped arguments would go unnoticed.
  const UIColorPair drop = NorvaleAppearance::color(0x215E73, 0x79B7CB);
  EXPECT_EQ(NorvaleAppearance::resolve(drop, Appearance::light), rgb(0x21, 0x5E, 0x73));
  EXPECT_EQ(NorvaleAppearance::resolve(drop, Appearance::dark), rgb(0x79, 0xB7, 0xCB));
}

// Member order matters: the surface is declared last and so destroyed first, while the settings it
// observes and the list its callback fills still exist.
struct SurfaceFixture {
  FakeDesktopSettings settings;
  std::vector<UIColor> paints;
  std::unique_ptr<NorvaleSurface> surface;

  void make(UIColorPair fill) {
    // The callback captures the fixture's address, so a fixture must not be moved or copied to
    // another place once its surface is made.
    surface = std::make_unique<NorvaleSurface>(fill, settings,
                                               [this](UIColor c) { paints.push_back(c); });
  }
};

TEST(NorvaleSurfaceTest, PaintsWhenMadeAndRepaintsByItselfWhenTheAppearanceChanges) {
  SurfaceFixture f;
  f.make(NorvaleAppearance::page);
  ASSERT_EQ(f.paints.size(), 1u);
  EXPECT_EQ(f.paints.back(), rgb(0xF7, 0xF8, 0xF3));

  f.settings.setAppearance(Appearance::dark);
  ASSERT_EQ(f.paints.size(), 2u);
  EXPECT_EQ(f.paints.back(), rgb(0x29, 0x29, 0x29));
  EXPECT_EQ(f.surface->painted(), rgb(0x29, 0x29, 0x29));

  f.settings.setAppearance(Appearance::light);
  ASSERT_EQ(f.paints.size(), 3u);
  EXPECT_EQ(f.paints.back(), rgb(0xF7, 0xF8, 0xF3));
}

TEST(NorvaleSurfaceTest, MadeUnderDarkPaintsTheDarkValue) {
  SurfaceFixture f;
  // Set before the surface is made, so its first paint must already use the dark value; the single
  // entry in paints shows that no light one came before it.
  f.settings.setAppearance(Appearance::dark);
  f.make(NorvaleAppearance::raised);
  ASSERT_EQ(f.paints.size(), 1u);
  EXPECT_EQ(f.paints.back(), rgb(0x36, 0x36, 0x36));
}

TEST(NorvaleSurfaceTest, OtherSettingChangesDoNotRepaint) {
  SurfaceFixture f;
  f.make(NorvaleAppearance::page);
  f.settings.setReducedMotion(true);
  // Light was already painted when the surface was made, so updateFill returns early even if it is
  // told of this.
  f.settings.setAppearance(Appearance::light);
  EXPECT_EQ(f.paints.size(), 1u);
}

TEST(NorvaleSurfaceTest, StopsObservingWhenDestroyed) {
  SurfaceFixture f;
  f.make(NorvaleAppearance::page);
  EXPECT_EQ(f.settings.observerCount(), 1u);
  // Destroying the surface destroys the subscription it holds, which takes the observer count back
  // to 0.
  f.surface.reset();
  EXPECT_EQ(f.settings.observerCount(), 0u);
  f.settings.setAppearance(Appearance::dark);  // would reach a destroyed surface
  EXPECT_EQ(f.paints.size(), 1u);
}

}  // namespace
}  // namespace norvale
