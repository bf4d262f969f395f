/*
 * Checks the window action policy against a table of flag changes and then against each blocker.
 * Every case starts from ready(), where all four actions pass, and changes at most one thing, so
 * the traced name of a failing case points at its cause.
 */
#include <gtest/gtest.h>

#include "features/calendar/flows/ShellWindowActionPolicy.h"

namespace norvale {
namespace {

// Everything a new note needs.
ShellWindowActionPolicy ready() {
  // Flags not set here keep their default of false and the blocker set stays empty. A new flag
  // that must be true for a new note has to be set here too, or the first row fails.
  ShellWindowActionPolicy p;
  p.windowAvailable = true;
  p.authenticated = true;
  p.shellOperational = true;
  p.ordinaryList = true;
  p.validWorkspace = true;
  return p;
}

// The field order is the order of the braces in the table: {true, false, true, true} refuses the
// new note alone.
struct Expected {
  bool open, newNote, settings, quit;
};

void expectAllows(const ShellWindowActionPolicy& p, Expected e) {
  EXPECT_EQ(p.allows(WindowAction::open), e.open);
  EXPECT_EQ(p.allows(WindowAction::newNote), e.newNote);
  EXPECT_EQ(p.allows(WindowAction::settings), e.settings);
  EXPECT_EQ(p.allows(WindowAction::quit), e.quit);
}

TEST(ShellWindowActionPolicy, FlagsDecideEachAction) {
  struct Case {
    const char* name;
    // A plain function pointer, so the table's lambdas can't capture anything.
    void (*change)(ShellWindowActionPolicy&);
    Expected expected;
  };
  const Case cases[] = {
      {"ready", [](ShellWindowActionPolicy&) {}, {true, true, true, true}},
      {"no window",
       [](ShellWindowActionPolicy& p) { p.windowAvailable = false; },
       {false, false, false, false}},
      {"terminating",
       [](ShellWindowActionPolicy& p) { p.terminating = true; },
       {false, false, false, false}},
      {"recipe result",
       [](ShellWindowActionPolicy& p) { p.recipeResult = true; },
       {true, false, false, true}},
      {"signed out",
       [](ShellWindowActionPolicy& p) { p.authenticated = false; },
       {true, false, false, true}},
      {"shell failed",
       [](ShellWindowActionPolicy& p) { p.shellOperational = false; },
       {true, false, false, true}},
      {"note screen",
       [](ShellWindowActionPolicy& p) { p.ordinaryList = false; },
       {true, false, true, true}},
      {"settings open",
       [](ShellWindowActionPolicy& p) { p.settingsOpen = true; },
       {true, false, true, true}},
      {"bad workspace",
       [](ShellWindowActionPolicy& p) { p.validWorkspace = false; },
       {true, false, true, true}},
      {"recipe editor",
       [](ShellWindowActionPolicy& p) { p.recipeEditor = true; },
       {true, false, true, true}},
      {"template editor",
       [](ShellWindowActionPolicy& p) { p.templateEditor = true; },
       {true, false, true, true}},
      {"summary surface",
       [](ShellWindowActionPolicy& p) { p.summarySurface = true; },
       {true, false, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = ready();
    c.change(p);
    expectAllows(p, c.expected);
  }
}

TEST(ShellWindowActionPolicy, EveryBlockerAloneLeavesOnlyOpenAndQuit) {
  // A blocker added to the enum runs here only once it is in kAllBlockers as well.
  for (auto blocker : ShellWindowActionPolicy::kAllBlockers) {
    SCOPED_TRACE(static_cast<int>(blocker));
    auto p = ready();
    p.blockers = {blocker};
    expectAllows(p, {true, false, false, true});
  }
}

}  // namespace
}  // namespace norvale
