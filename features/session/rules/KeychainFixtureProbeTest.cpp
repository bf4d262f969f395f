/*
 * Drives KeychainFixtureProbe::run over in-memory items with switchable faults, and once over
 * generic-password items shared with a refresh vault. Each scripted item hands out callbacks that
 * record creates and removals, and two of them are joined with a rotation callback into one
 * runnable probe. A test sets the faults first, runs the probe, then compares the result, the
 * recorded calls and what is left in the items. This tells a refused start, a failed round trip
 * and a failed cleanup apart.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "features/session/rules/KeychainFailure.h"
#include "features/session/rules/KeychainFixtureProbe.h"
#include "features/session/rules/KeychainRefreshVault.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace {

using Bytes = KeychainFixtureStore::Bytes;
using Result = KeychainFixtureProbe::Result;

Bytes asBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// One item with switchable faults, recording what was done to it.
struct ScriptedItem {
  // Nothing here means that no item exists, the state the probe demands before it starts.
  std::optional<Bytes> value;
  bool readFails = false;
  bool createOverwrites = false;
  bool createFails = false;
  bool removeFails = false;
  bool removeKeepsItem = false;  // reports success but leaves the item
  std::vector<Bytes> creates;
  int removes = 0;

  // The callbacks capture `this`, so the item must outlive the returned store and stay at its
  // address. Faults switched on after this call still take effect.
  KeychainFixtureStore store() {
    return KeychainFixtureStore(
        [this]() -> std::optional<Bytes> {
          if (readFails) throw std::runtime_error("read failed");
          return value;
        },
        [this](const Bytes& newValue) {
          // Recorded before either throw, so refused attempts show up too.
          creates.push_back(newValue);
          if (createFails) throw KeychainFailure(-25308);
          // The probe depends on this refusal: its second spool create has to fail and leave the
          // first value in place.
          if (value && !createOverwrites) throw KeychainFailure(-25299);
          value = newValue;
        },
        [this] {
          // Counted before the fault, so a removal that throws still counts as tried.
          ++removes;
          if (removeFails) throw KeychainFailure(-25244);
          // Resetting an empty value does nothing, so a removal after a failed create succeeds.
          if (!removeKeepsItem) value.reset();
        });
  }
};

// One probe run with its two items and its rotation. The items and faults are arranged before the
// call and stay available for inspection after it.
struct ProbeRun {
  ScriptedItem spool;
  ScriptedItem refresh;
  bool rotateFails = false;
  std::vector<Bytes> rotations;

  Result operator()() {
    return KeychainFixtureProbe::run(spool.store(), refresh.store(), [this](const Bytes& value) {
      rotations.push_back(value);
      if (rotateFails) throw KeychainFailure(-25293);
      // Sets the value directly instead of going through create, so the refresh item's `creates`
      // holds just the first value.
      refresh.value = value;
    });
  }
};

TEST(KeychainFixtureProbe, PassesOverWorkingStoresWithTheFictionalValuesAndLeavesNothing) {
  ProbeRun run;
  EXPECT_EQ(run(), (Result{"PASS", "PASS"}));

  // Stops the test on a wrong count, since the indexing below would read past the end.
  ASSERT_EQ(run.spool.creates.size(), 2u);
  const Bytes& first = run.spool.creates[0];
  const Bytes& second = run.spool.creates[1];
  // Compares with 32 copies of the value's own first byte, which checks length and uniformity
  // without fixing the byte.
  EXPECT_EQ(first, Bytes(32, first.at(0)));
  EXPECT_EQ(second, Bytes(32, second.at(0)));
  EXPECT_NE(first, second);
  EXPECT_EQ(run.refresh.creates, std::vector<Bytes>{asBytes("SAMPLEVAL-VAULTBOX-TESTA")});
  EXPECT_EQ(run.rotations, std::vector<Bytes>{asBytes("PLACEHOLD-VAULTITEM-TURNED")});
  EXPECT_EQ(run.spool.value, std::nullopt);
  EXPECT_EQ(run.refresh.value, std::nullopt);
}

TEST(KeychainFixtureProbe, DoesNothingWhenAnItemExistsOrTheFirstReadFails) {
  struct Case {
    const char* name;
    std::function<void(ProbeRun&)> arrange;
  };
  const Case cases[] = {
      {"refresh item left by an earlier run",
       [](ProbeRun& r) { r.refresh.value = asBytes("left"); }},
      {"spool item left by an earlier run", [](ProbeRun& r) { r.spool.value = asBytes("left"); }},
      {"spool read fails", [](ProbeRun& r) { r.spool.readFails = true; }},
      {"refresh read fails", [](ProbeRun& r) { r.refresh.readFails = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeRun run;
    c.arrange(run);
    // Two cases start with an item holding "left" and two with none; both states must come through
    // the run unchanged.
    const auto spoolBefore = run.spool.value;
    const auto refreshBefore = run.refresh.value;
    EXPECT_EQ(run(), (Result{"FAILED_KEYCHAIN_ROUNDTRIP", "NOT_RUN"}));
    EXPECT_TRUE(run.spool.creates.empty() && run.refresh.creates.empty());
    EXPECT_EQ(run.spool.removes + run.refresh.removes, 0);
    EXPECT_EQ(run.spool.value, spoolBefore);
    EXPECT_EQ(run.refresh.value, refreshBefore);
  }
}

TEST(KeychainFixtureProbe, AFailedStepStillRemovesWhatWasCreated) {
  struct Case {
    const char* name;
    std::function<void(ProbeRun&)> arrange;
    int refreshRemoves;  // 0: the refresh item was never created
  };
  const Case cases[] = {
      {"spool create fails", [](ProbeRun& r) { r.spool.createFails = true; }, 0},
      {"spool create overwrites", [](ProbeRun& r) { r.spool.createOverwrites = true; }, 0},
      {"refresh create fails", [](ProbeRun& r) { r.refresh.createFails = true; }, 0},
      {"rotation fails", [](ProbeRun& r) { r.rotateFails = true; }, 1},
  };
  // An overwriting spool create fails the sequence at the second create, before the refresh item
  // is reached, hence 0 refresh removals. A failed rotation comes after the refresh create, hence
  // 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeRun run;
    c.arrange(run);
    EXPECT_EQ(run(), (Result{"FAILED_KEYCHAIN_ROUNDTRIP", "PASS"}));
    // Expected even where the spool create threw, because the probe removes the spool item
    // whatever the sequence did.
    EXPECT_EQ(run.spool.removes, 1);
    EXPECT_EQ(run.refresh.removes, c.refreshRemoves);
    EXPECT_EQ(run.spool.value, std::nullopt);
    EXPECT_EQ(run.refresh.value, std::nullopt);
  }
}

TEST(KeychainFixtureProbe, AValueThatReadsBackWrongFailsTheRoundTrip) {
  ProbeRun run;
  // A rotation that reports success but keeps the old value.
  auto spool = run.spool.store();
  auto refresh = run.refresh.store();
  // The rotation returns normally, so only the read-back can notice that the refresh item still
  // holds the first value.
  Result result = KeychainFixtureProbe::run(spool, refresh, [](const Bytes&) {});
  EXPECT_EQ(result, (Result{"FAILED_KEYCHAIN_ROUNDTRIP", "PASS"}));
  EXPECT_EQ(run.refresh.value, std::nullopt);
}

TEST(KeychainFixtureProbe, AFailedCleanupIsReportedAndEveryRemovalIsTried) {
  struct Case {
    const char* name;
    std::function<void(ProbeRun&)> arrange;
  };
  const Case cases[] = {
      {"spool remove throws", [](ProbeRun& r) { r.spool.removeFails = true; }},
      {"spool remove leaves the item", [](ProbeRun& r) { r.spool.removeKeepsItem = true; }},
      {"refresh remove leaves the item", [](ProbeRun& r) { r.refresh.removeKeepsItem = true; }},
      {"refresh remove throws after a failed rotation",
       [](ProbeRun& r) {
         // Both the sequence and the cleanup fail here; the expected result shows that the cleanup
         // failure takes precedence over the round-trip failure.
         r.rotateFails = true;
         r.refresh.removeFails = true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeRun run;
    c.arrange(run);
    EXPECT_EQ(run(), (Result{"FAILED_KEYCHAIN_CLEANUP", "FAILED"}));
    // One failed removal must not keep the other from being tried, so both counts are 1 in each
    // case.
    EXPECT_EQ(run.spool.removes, 1);
    EXPECT_EQ(run.refresh.removes, 1);
  }
}

TEST(KeychainFixtureProbe, PassesOverGenericPasswordItemsAndARefreshVault) {
  auto store = std::make_shared<FakeGenericPasswordStore>();
  auto vault = std::make_shared<KeychainRefreshVault>(store, "https://probe.invalid",
                                                      "0f8fad5b-d9cb-469f-a165-70867728950e",
                                                      "jp.norvale-jp.test.refresh");
  KeychainFixtureStore spool = KeychainFixtureStore::genericPassword(
      store, {"jp.norvale-jp.test.spool", "0f8fad5b-d9cb-469f-a165-70867728950e"});
  // Built from the vault's own service and account, so the probe creates, reads and removes the
  // same item that the vault rotates.
  KeychainFixtureStore refresh =
      KeychainFixtureStore::genericPassword(store, {vault->service(), vault->account()});
  auto rotate = [vault](const Bytes& value) {
    vault->write(std::string(value.begin(), value.end()));
  };

  // The vault's write finds the item the probe created and updates it; the probe then reads the
  // new value back through its own callbacks.
  EXPECT_EQ(KeychainFixtureProbe::run(spool, refresh, rotate), (Result{"PASS", "PASS"}));
  EXPECT_EQ(store->itemCount(), 0u);

  // A status the adaptor does not accept fails the run.
  store->setForcedStatus(FakeGenericPasswordStore::Operation::copyMatching,
                         KeychainFailure::missingEntitlement);
  // The store is empty again after the first run, so it is the forced read status that stops the
  // probe before it creates anything.
  EXPECT_EQ(KeychainFixtureProbe::run(spool, refresh, rotate),
            (Result{"FAILED_KEYCHAIN_ROUNDTRIP", "NOT_RUN"}));
}

}  // namespace
}  // namespace norvale
