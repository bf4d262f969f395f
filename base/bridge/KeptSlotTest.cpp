/*
 * Checks a slot that is built from a source and kept under a key: get() runs the builder when the
 * key moves, and the generation moves only when the new value differs from the kept one. Source
 * counts its builds, which lets a test tell a rebuild from a reuse. The reuse check is
 * program-wide and adds builds of its own, so the tests that count builds set it first and let the
 * scope put it back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bridge/KeptSlot.h"
#include "base/bridge/SlotReuseCheck.h"
#include "base/bridge/SlotRevision.h"

namespace norvale {
namespace {

using json = nlohmann::json;

TEST(SlotRevision, EveryNumberIsNewAcrossSources) {
  SlotRevision first;
  SlotRevision second;
  // Taken before the bump, so it keeps the old number and stops being equal once `first` draws a
  // new one.
  const SlotRevision copy = first;
  std::set<std::uint64_t> seen{first.value(), second.value()};
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(copy, first);
  first.bump();
  EXPECT_NE(copy, first);
  // insert() reports false for a number already in the set, so this fails if the bump gave back
  // either starting number.
  EXPECT_TRUE(seen.insert(first.value()).second);
  // A source made after the bump never takes a number already handed out.
  SlotRevision third;
  EXPECT_TRUE(seen.insert(third.value()).second);
}

// A source that stands for its state by a revision: `state` is what the
// slot is made of, `revision` what the kept slot is keyed by.
struct Source {
  json state = {{"value", 1}};
  SlotRevision revision;
  // Counts every call of build(), those made by a reuse check included; KeptSlot::builds() leaves
  // the latter out.
  int builds = 0;

  json build() {
    ++builds;
    return state;
  }
};

// The key holds the number alone, so a change to Source::state without a bump leaves two keys
// equal.
struct Sources {
  std::uint64_t revision = 0;
  bool operator==(const Sources&) const = default;
};

TEST(KeptSlot, BuildsOnlyWhenTheRevisionMovesAndMovesItsGenerationOnlyForANewSlot) {
  // Under sampled, where a debug build starts, "nothing moved" would be the first reuse after a
  // build and bring source.builds to 2 instead of 1.
  ScopedSlotReuseCheck never(SlotReuseCheck::never);
  struct Step {
    const char* name;
    void (*change)(Source&, KeptSlot<Sources>&);
    // A running total: the steps share one source and one slot, so their order matters and a new
    // step shifts the totals after it.
    int builds;
    bool newGeneration;
    json slot;
  };
  const std::vector<Step> steps = {
      {"first use", [](Source&, KeptSlot<Sources>&) {}, 1, true, {{"value", 1}}},
      {"nothing moved", [](Source&, KeptSlot<Sources>&) {}, 1, false, {{"value", 1}}},
      {"bumped, same state",
       [](Source& s, KeptSlot<Sources>&) { s.revision.bump(); },
       2,
       false,
       {{"value", 1}}},
      {"sources forgotten, same state",
       [](Source&, KeptSlot<Sources>& kept) { kept.forgetSources(); },
       3,
       false,
       {{"value", 1}}},
      {"bumped, new state",
       [](Source& s, KeptSlot<Sources>&) {
         s.state["value"] = 2;
         s.revision.bump();
       },
       4,
       true,
       {{"value", 2}}},
      {"bumped, an integer became a double",
       [](Source& s, KeptSlot<Sources>&) {
         // The library's own == takes 2 and 2.0 for equal; the new generation expected here shows
         // that the default comparison tells the number types apart.
         s.state["value"] = 2.0;
         s.revision.bump();
       },
       5,
       true,
       {{"value", 2.0}}},
  };
  Source source;
  KeptSlot<Sources> kept;
  // Read before anything is built, so the first step also shows that the first build moves the
  // generation.
  std::uint64_t generation = kept.generation();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(source, kept);
    const json& slot = kept.get(Sources{source.revision.value()},
                                [&source](const Sources&) { return source.build(); });
    EXPECT_EQ(source.builds, step.builds);
    EXPECT_EQ(kept.builds(), static_cast<std::uint64_t>(step.builds));
    EXPECT_EQ(kept.generation() != generation, step.newGeneration);
    EXPECT_TRUE(sameJSON(slot, step.slot));
    EXPECT_TRUE(sameJSON(kept.slot(), step.slot));
    // Carried forward so that each step is compared with the one just before it, not with the
    // start.
    generation = kept.generation();
  }
}

// Generations are revisions too: a slot kept anew never repeats the
// generation of the one before it.
TEST(KeptSlot, AKeptSlotMadeAnewStartsAtANewGeneration) {
  KeptSlot<Sources> first;
  // Key and value are the same in both slots, which leaves the generation as the one thing that
  // can differ.
  first.get(Sources{1}, [](const Sources&) { return json(1); });
  KeptSlot<Sources> second;
  second.get(Sources{1}, [](const Sources&) { return json(1); });
  EXPECT_NE(first.generation(), second.generation());
}

TEST(KeptSlot, AGivenSamenessKeepsTheSlotItFindsAlike) {
  const auto sameBut = [](const json& a, const json& b) { return a.at("shown") == b.at("shown"); };
  KeptSlot<Sources> kept;
  kept.get(
      Sources{1},
      [](const Sources&) {
        return json{{"shown", 1}, {"hidden", 1}};
      },
      sameBut);
  const std::uint64_t generation = kept.generation();
  kept.get(
      Sources{2},
      [](const Sources&) {
        return json{{"shown", 1}, {"hidden", 2}};
      },
      sameBut);
  EXPECT_EQ(kept.generation(), generation);
  // The second build returned 2 here, but it was found alike, so the slot built first stays whole
  // and still holds 1.
  EXPECT_EQ(kept.slot()["hidden"], 1);
  kept.get(
      Sources{3},
      [](const Sources&) {
        return json{{"shown", 2}, {"hidden", 3}};
      },
      sameBut);
  EXPECT_NE(kept.generation(), generation);
  // `shown` went from 1 to 2, so the new value replaces the kept one entirely, `hidden` included.
  EXPECT_EQ(kept.slot()["hidden"], 3);
}

TEST(KeptSlot, ReuseChecksBuildAsTheirModeSays) {
  struct Case {
    SlotReuseCheck check;
    // With 33 reuses the sampled check builds at the 1st and the 33rd, which makes 2; 65 reuses
    // add the 65th, which makes 3.
    int reuses;
    int checkBuilds;
  };
  // Sampled: the first reuse after a build, then one in 32.
  const std::vector<Case> cases = {
      {SlotReuseCheck::never, 40, 0},   {SlotReuseCheck::sampled, 1, 1},
      {SlotReuseCheck::sampled, 32, 1}, {SlotReuseCheck::sampled, 33, 2},
      {SlotReuseCheck::sampled, 65, 3}, {SlotReuseCheck::every, 40, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.check) << " " << c.reuses);
    ScopedSlotReuseCheck check(c.check);
    Source source;
    // New for each case, so that sampling starts over at the first reuse after a build.
    KeptSlot<Sources> kept;
    const auto build = [&source](const Sources&) { return source.build(); };
    // This first build is the 1 in `1 + c.checkBuilds`; the calls in the loop are all reuses, as
    // the revision stays put.
    kept.get(Sources{source.revision.value()}, build);
    for (int i = 0; i < c.reuses; ++i) kept.get(Sources{source.revision.value()}, build);
    EXPECT_EQ(source.builds, 1 + c.checkBuilds);
    EXPECT_EQ(kept.builds(), 1u);
  }
}

TEST(KeptSlot, ScopedCheckPutsBackTheOneBefore) {
  // Debug and release builds start with different checks, so the test remembers what it finds
  // instead of naming one.
  const SlotReuseCheck before = slotReuseCheck();
  {
    ScopedSlotReuseCheck every(SlotReuseCheck::every);
    EXPECT_EQ(slotReuseCheck(), SlotReuseCheck::every);
    {
      ScopedSlotReuseCheck never(SlotReuseCheck::never);
      EXPECT_EQ(slotReuseCheck(), SlotReuseCheck::never);
    }
    EXPECT_EQ(slotReuseCheck(), SlotReuseCheck::every);
  }
  EXPECT_EQ(slotReuseCheck(), before);
}

TEST(KeptSlot, ReuseChecksAreNamedByTheirWords) {
  const std::vector<std::pair<std::string_view, std::optional<SlotReuseCheck>>> cases = {
      {"never", SlotReuseCheck::never}, {"sampled", SlotReuseCheck::sampled},
      {"every", SlotReuseCheck::every}, {"", std::nullopt},
      {"EVERY", std::nullopt},          {"every ", std::nullopt},
      {"always", std::nullopt},
  };
  for (const auto& [name, check] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(slotReuseCheckNamed(name), check);
  }
}

// A source that changed its state without bumping its revision breaks the
// promise the kept slot is built on: the check stops the program there.
TEST(KeptSlotDeathTest, AChangeNobodyBumpedStopsTheProgramWhereChecked) {
  // Checks the very first reuse in any build; a release build starts at never and would not notice
  // the change.
  ScopedSlotReuseCheck every(SlotReuseCheck::every);
  Source source;
  KeptSlot<Sources> kept;
  const auto build = [&source](const Sources&) { return source.build(); };
  kept.get(Sources{source.revision.value()}, build);
  source.state["value"] = 2;
  // The statement runs in a child process, and the pattern is matched against its standard error.
  // It spells out the failed condition, so rewording that condition means changing the pattern
  // too.
  EXPECT_DEATH(kept.get(Sources{source.revision.value()}, build),
               "same\\(slot_, build\\(current\\)\\)");
}

}  // namespace
}  // namespace norvale
