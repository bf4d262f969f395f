#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/SecureRandom.h"
#include "features/session/rules/KeychainFailure.h"
#include "features/session/rules/KeychainFixtureProbe.h"
#include "features/session/rules/KeychainRefreshVault.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/libsecret/SecretServiceGenericPasswordStore.h"
#include "platform/secrets/GenericPasswordStoreContractTest.h"
#include "platform/secrets/SecretStoreError.h"

// These tests use the real Secret Service. Run them inside
// scripts/desktop-session, which provides a private session bus and an
// unlocked throwaway keyring; outside one they skip rather than touch the
// keyring of whoever runs them.

namespace norvale {
namespace {

constexpr const char* skipReason =
    "no desktop session: DBUS_SESSION_BUS_ADDRESS is unset; run these tests inside "
    "scripts/desktop-session";

bool inDesktopSession() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

std::shared_ptr<GenericPasswordStore> secretServiceStore() {
  if (!inDesktopSession()) return nullptr;
  return std::make_shared<SecretServiceGenericPasswordStore>();
}

INSTANTIATE_TEST_SUITE_P(Desktop, GenericPasswordStoreContract,
                         testing::Values(GenericPasswordStoreFactory{
                             "SecretService", secretServiceStore, skipReason}),
                         generatedName);

std::string freshService(const char* kind) {
  return "jp.norvale-jp.test." + crypto::secureRandomHex(8) + "." + kind;
}

constexpr const char* origin = "https://vault.invalid";
constexpr const char* userID = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(SecretServiceRefreshVault, KeepsOneTokenPerAccountInTheSecretService) {
  if (!inDesktopSession()) GTEST_SKIP() << skipReason;
  auto store = std::make_shared<SecretServiceGenericPasswordStore>();
  const std::string service = freshService("refresh");
  KeychainRefreshVault vault(store, origin, userID, service);
  KeychainRefreshVault otherUser(store, origin, "7c9e6679-7425-40de-944b-e07fc1f90ae7", service);

  EXPECT_EQ(vault.read(), std::nullopt);
  vault.write("first-token");
  EXPECT_EQ(vault.read(), "first-token");
  vault.write("rotated-token");
  EXPECT_EQ(vault.read(), "rotated-token");

  try {
    vault.create("must-not-overwrite");
    ADD_FAILURE() << "create replaced an existing item";
  } catch (const KeychainFailure& failure) {
    EXPECT_EQ(failure.status(), GenericPasswordStore::duplicateItem);
  }
  EXPECT_EQ(vault.read(), "rotated-token");

  EXPECT_EQ(otherUser.read(), std::nullopt);
  otherUser.create("other-token");
  EXPECT_EQ(otherUser.read(), "other-token");
  EXPECT_EQ(vault.read(), "rotated-token");

  vault.remove();
  EXPECT_EQ(vault.read(), std::nullopt);
  EXPECT_NO_THROW(vault.remove());
  EXPECT_EQ(otherUser.read(), "other-token");
  otherUser.remove();
}

TEST(SecretServiceFixtureProbe, PassesAndLeavesNoItemBehind) {
  if (!inDesktopSession()) GTEST_SKIP() << skipReason;
  auto store = std::make_shared<SecretServiceGenericPasswordStore>();
  const GenericPasswordItem spoolItem{freshService("spool"), userID};
  auto vault =
      std::make_shared<KeychainRefreshVault>(store, origin, userID, freshService("refresh"));
  KeychainFixtureStore spool = KeychainFixtureStore::genericPassword(store, spoolItem);
  KeychainFixtureStore refresh =
      KeychainFixtureStore::genericPassword(store, {vault->service(), vault->account()});
  auto rotate = [vault](const KeychainFixtureStore::Bytes& value) {
    vault->write(std::string(value.begin(), value.end()));
  };

  EXPECT_EQ(KeychainFixtureProbe::run(spool, refresh, rotate),
            (KeychainFixtureProbe::Result{"PASS", "PASS"}));
  EXPECT_EQ(store->copyMatching(spoolItem).status, GenericPasswordStore::itemNotFound);
  EXPECT_EQ(vault->read(), std::nullopt);
}

// The Secret Service has no add-if-missing; concurrent adds of one item
// must still leave at most one winner and never two items.
TEST(SecretServiceGenericPasswordStore, ConcurrentAddsOfOneItemHaveAtMostOneWinner) {
  if (!inDesktopSession()) GTEST_SKIP() << skipReason;
  SecretServiceGenericPasswordStore store;
  constexpr int adders = 4;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const GenericPasswordItem item{freshService("race"), "account"};
    std::vector<std::int32_t> statuses(adders);
    std::vector<std::thread> threads;
    for (int i = 0; i < adders; ++i) {
      threads.emplace_back([&, i] {
        const std::vector<std::uint8_t> value{static_cast<std::uint8_t>('a' + i)};
        statuses[i] = store.add(item, value);
      });
    }
    for (std::thread& thread : threads) thread.join();

    int winner = -1;
    for (int i = 0; i < adders; ++i) {
      if (statuses[i] == GenericPasswordStore::success) {
        EXPECT_EQ(winner, -1) << "two adds succeeded";
        winner = i;
      } else {
        EXPECT_EQ(statuses[i], GenericPasswordStore::duplicateItem);
      }
    }
    GenericPasswordStore::Match match = store.copyMatching(item);
    if (winner >= 0) {
      EXPECT_EQ(match.value, std::vector<std::uint8_t>{static_cast<std::uint8_t>('a' + winner)});
      EXPECT_EQ(store.remove(item), GenericPasswordStore::success);
    }
    // Nothing is left: there never were two items.
    EXPECT_EQ(store.copyMatching(item).status, GenericPasswordStore::itemNotFound);
  }
}

TEST(SecretServiceGenericPasswordStore, RefusesItemNamesThatAreNotPlainText) {
  if (!inDesktopSession()) GTEST_SKIP() << skipReason;
  SecretServiceGenericPasswordStore store;
  for (const GenericPasswordItem& item : {GenericPasswordItem{std::string("svc\0x", 5), "account"},
                                          GenericPasswordItem{"svc", "acc\xFF"}}) {
    EXPECT_THROW(store.copyMatching(item), SecretStoreError);
  }
}

// Without a Secret Service the vault fails as storage and keeps nothing
// anywhere else. Runs in a fresh child process, because libsecret keeps the
// first connection it made for the life of the process.
TEST(SecretServiceGenericPasswordStore, UnreachableSecretServiceIsAStorageFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto probe = [] {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norvale-test-bus", 1);
    auto store = std::make_shared<SecretServiceGenericPasswordStore>();
    try {
      store->copyMatching({"jp.norvale-jp.test", "nobody"});
      std::exit(10);
    } catch (const SecretStoreError& error) {
      if (error.kind() != SecretStoreError::Kind::unavailable) std::exit(11);
    }
    KeychainRefreshVault vault(store, origin, userID, "jp.norvale-jp.test");
    int failures = 0;
    auto expectStorage = [&](auto&& call) {
      try {
        call();
      } catch (const SessionFailure& failure) {
        if (failure.kind() == SessionFailure::Kind::storage) ++failures;
      }
    };
    expectStorage([&] { vault.write("token"); });
    expectStorage([&] { vault.read(); });
    expectStorage([&] { vault.remove(); });
    std::exit(failures == 3 ? 0 : 12);
  };
  EXPECT_EXIT(probe(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace norvale
