#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "features/calendar/rules/ZunkaBrand.h"
#include "features/calendar/rules/ZunkaStatusItem.h"
#include "platform/ui/FakeStatusItemBar.h"

namespace norvale {
namespace {

using Action = ZunkaStatusItem::Action;
using Kind = StatusMenuEntry::Kind;

struct Fixture {
  FakeStatusItemBar bar;
  std::set<Action> allowed{Action::open, Action::newNote, Action::settings, Action::quit};
  std::vector<Action> performed;
  ZunkaStatusItem make(std::optional<std::string> icon = "/r/Brand/menulogo.png") {
    return ZunkaStatusItem(
        &bar, "0.1.0", std::move(icon), [this](Action a) { return allowed.contains(a); },
        [this](Action a) { performed.push_back(a); });
  }
};

TEST(ZunkaStatusItem, BuildsTheMenuInOrderWithTheVersionLine) {
  Fixture f;
  ZunkaStatusItem item = f.make();
  // Nothing in the menu bar before show(), then one item however often.
  EXPECT_TRUE(f.bar.items.empty());
  item.show();
  item.show();
  ASSERT_EQ(f.bar.made, 1);
  const FakeStatusItemBar::Item* shown = f.bar.find("zunka");
  ASSERT_NE(shown, nullptr);
  const std::vector<StatusMenuEntry> expected{
      {Kind::action, 1, "Open Zunka", true},     {Kind::action, 2, "New Note", true},
      {Kind::action, 3, "Settings\u2026", true}, {Kind::separator, 0, "", false},
      {Kind::label, 0, "Zunka v0.1.0", false},   {Kind::separator, 0, "", false},
      {Kind::action, 4, "Quit Zunka", true}};
  EXPECT_EQ(shown->look.menu, expected);
  EXPECT_EQ(shown->look.toolTip, "Zunka");
  EXPECT_EQ(shown->look.title, "Zunka menu");
  EXPECT_EQ(shown->look.iconFile, "/r/Brand/menulogo.png");
  EXPECT_EQ(shown->look.label, "");
  EXPECT_TRUE(item.shown());
  f.bar.setHostPresent(false);
  EXPECT_FALSE(item.shown());
}

TEST(ZunkaStatusItem, WithoutTheLogoTheItemIsTheLetterZ) {
  Fixture f;
  ZunkaStatusItem item = f.make(std::nullopt);
  item.show();
  EXPECT_EQ(f.bar.find("zunka")->look.label, "Z");
  EXPECT_EQ(f.bar.find("zunka")->look.iconFile, "");
  // No menu bar at all: nothing to show, never shown.
  ZunkaStatusItem alone(
      nullptr, "0.1.0", std::nullopt, [](Action) { return true; }, [](Action) {});
  alone.show();
  EXPECT_FALSE(alone.shown());
}

// The enablement follows `allowed` when the menu may be seen; a selection
// asks again and alone decides.
TEST(ZunkaStatusItem, ASelectionAsksAgainWhetherItsActionIsAllowed) {
  Fixture f;
  f.allowed = {Action::open, Action::quit};
  ZunkaStatusItem item = f.make();
  item.show();
  auto enabled = [&] {
    std::vector<bool> flags;
    for (const StatusMenuEntry& entry : f.bar.find("zunka")->look.menu)
      flags.push_back(entry.enabled);
    return flags;
  };
  EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, false, false, false, true}));

  f.allowed.insert(Action::newNote);
  f.bar.find("zunka")->onMenuOpening();
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false, false, false, false, true}));

  // Enabled when the menu opened, no longer allowed at the click: nothing.
  f.allowed.erase(Action::newNote);
  f.bar.find("zunka")->onSelect(2);
  EXPECT_TRUE(f.performed.empty());
  // Not enabled when the menu opened but allowed now: it runs.
  f.allowed.insert(Action::settings);
  f.bar.find("zunka")->onSelect(3);
  // Tags of no action (the version line has none) do nothing.
  for (int tag : {0, 5, -1}) f.bar.find("zunka")->onSelect(tag);
  EXPECT_EQ(f.performed, std::vector<Action>{Action::settings});
}

TEST(ZunkaBrand, FindsOnlyAReadableFileInTheFolder) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zunka-brand-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "menulogo.d");
  std::ofstream(folder / "menulogo.png") << "png";
  EXPECT_EQ(ZunkaBrand::image(folder, "menulogo.png"), folder / "menulogo.png");
  EXPECT_EQ(ZunkaBrand::image(folder, "missing.png"), std::nullopt);
  EXPECT_EQ(ZunkaBrand::image(folder, "menulogo.d"), std::nullopt);
  EXPECT_EQ(ZunkaBrand::image(folder, "../menulogo.png"), std::nullopt);
  EXPECT_EQ(ZunkaBrand::image("", "menulogo.png"), std::nullopt);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace norvale
