/*
 * Exercises the password store against a live Secret Service, both directly and through the
 * refresh vault and fixture probe built on it. Tests that need the session bus check for it first
 * and skip without it; the unreachable-service test instead points a child process at a bus that
 * does not exist. Items get random service names, so runs do not meet each other's leftovers. The
 * last test locks and unlocks the login keyring over raw D-Bus calls, which is state shared by the
 * whole session, so it has to unlock the keyring again before it ends.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/SecureRandom.h"
#include "features/session/rules/KeychainFailure.h"
#include "features/session/rules/KeychainFixtureProbe.h"
#include "features/session/rules/KeychainRefreshVault.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/glib/GObjectPtr.h"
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

// An empty address counts as no session, just like an unset one.
bool inDesktopSession() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

// A plain function, because the contract suite below takes it as its factory. It gives null
// outside a session, with skipReason passed beside it.
std::shared_ptr<GenericPasswordStore> secretServiceStore() {
  if (!inDesktopSession()) return nullptr;
  return std::make_shared<SecretServiceGenericPasswordStore>();
}

INSTANTIATE_TEST_SUITE_P(Desktop, GenericPasswordStoreContract,
                         testing::Values(GenericPasswordStoreFactory{
                             "SecretService", secretServiceStore, skipReason}),
                         generatedName);

// The random part makes each call's name new, so a test may expect its first read to find nothing.
std::string freshService(const char* kind) {
  return "jp.norvale-jp.test." + crypto::secureRandomHex(8) + "." + kind;
}

constexpr const char* origin = "https://vault.invalid";
constexpr const char* userID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Both vaults share store, origin and service and differ in the user ID alone, so that ID has to
// be what keeps their tokens apart.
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

  // A try block rather than EXPECT_THROW, because the status inside the exception matters too: it
  // must be the store's duplicateItem, not some other failure. The read afterwards shows that the
  // old token survived.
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
  // Removing a token that is already gone is no error for the vault.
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
  // Built from the vault's own service and account, so the probe's direct access and the rotate
  // callback below work on the same item.
  KeychainFixtureStore refresh =
      KeychainFixtureStore::genericPassword(store, {vault->service(), vault->account()});
  // Writes through the vault instead of the store, so the probe sees a rotation done the way the
  // vault does it. The lambda holds its own shared_ptr to the vault.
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
    // Sized up front, so each thread writes to its own element without a lock and nothing
    // reallocates; the elements are read only after the joins.
    std::vector<std::int32_t> statuses(adders);
    std::vector<std::thread> threads;
    for (int i = 0; i < adders; ++i) {
      // The index is captured by value, since the loop changes it while the threads run. Each
      // adder stores a different byte, 'a' for 0 up to 'd' for 3, so the stored value tells who
      // won.
      threads.emplace_back([&, i] {
        const std::vector<std::uint8_t> value{static_cast<std::uint8_t>('a' + i)};
        statuses[i] = store.add(item, value);
      });
    }
    for (std::thread& thread : threads) thread.join();

    // Stays -1 when every add backed out, which is allowed: two adds that each see the other's new
    // item both delete their own and report duplicateItem.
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
    // If adder 2 won, the item must hold 'c'. With no winner there is nothing to remove, and the
    // lookup below must find nothing either way.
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
  // The explicit length 5 keeps the NUL and the x after it; built from the bare literal, the
  // string would end at "svc" and be valid. The second item fails on its account, as the byte 0xFF
  // never occurs in UTF-8. The store checks both parts before it connects to the service.
  for (const GenericPasswordItem& item : {GenericPasswordItem{std::string("svc\0x", 5), "account"},
                                          GenericPasswordItem{"svc", "acc\xFF"}}) {
    EXPECT_THROW(store.copyMatching(item), SecretStoreError);
  }
}

// Without a Secret Service the vault fails as storage and keeps nothing
// anywhere else. Runs in a fresh child process, because libsecret keeps the
// first connection it made for the life of the process.
TEST(SecretServiceGenericPasswordStore, UnreachableSecretServiceIsAStorageFailure) {
  // In this style the child starts the test binary anew instead of only forking, so it inherits no
  // libsecret connection from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto probe = [] {
    // Has to come before the first store call, which is what makes libsecret connect. The last
    // argument replaces an address that is already set.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norvale-test-bus", 1);
    auto store = std::make_shared<SecretServiceGenericPasswordStore>();
    try {
      store->copyMatching({"jp.norvale-jp.test", "nobody"});
      // Each exit code names the step that went wrong: 10 when the read did not throw, 11 when it
      // threw the wrong kind, 12 when fewer than three vault calls failed as storage.
      std::exit(10);
    } catch (const SecretStoreError& error) {
      if (error.kind() != SecretStoreError::Kind::unavailable) std::exit(11);
    }
    KeychainRefreshVault vault(store, origin, userID, "jp.norvale-jp.test");
    int failures = 0;
    // Counts a call only if it throws SessionFailure of kind storage; one that returns normally
    // adds nothing, so the total falls short of 3.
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

// The desktop session's login keyring, locked or unlocked over D-Bus as the
// desktop would (scripts/desktop-session unlocks it with this password).
constexpr const char* loginCollection = "/org/freedesktop/secrets/collection/login";
constexpr const char* sessionKeyringPassword = "throwaway-session-password";

// Takes over a floating `arguments`, as GDBus calls do. Returns a reply the caller must unref, or
// null when the call fails or takes over 5000 ms; the error details are dropped.
GVariant* callSecrets(GDBusConnection* bus, const char* interface, const char* method,
                      GVariant* arguments) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                     interface, method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                     5000, nullptr, nullptr);
}

// Returns true when the service answered the lock or unlock call, and false without a bus or when
// a call failed.
bool setLoginLocked(bool locked) {
  const auto owner =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  GDBusConnection* bus = owner.get();
  if (!bus) return false;
  bool done = false;
  if (locked) {
    // The "^ao" format reads a null-terminated array, hence the closing nullptr.
    const gchar* objects[] = {loginCollection, nullptr};
    GVariant* reply =
        callSecrets(bus, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", objects));
    done = reply != nullptr;
    if (reply) g_variant_unref(reply);
  } else {
    // The password goes in plain over a "plain" session of this connection.
    GVariant* opened = callSecrets(bus, "org.freedesktop.Secret.Service", "OpenSession",
                                   g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (opened) {
      GVariant* output = nullptr;
      const gchar* session = nullptr;
      // `output` comes back as a new reference to release, while `session` points into `opened`,
      // so `opened` must live until the unlock call has been made.
      g_variant_get(opened, "(v&o)", &output, &session);
      // strlen leaves out the terminating NUL, which is not part of the password.
      GVariant* password = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, sessionKeyringPassword,
                                                     std::strlen(sessionKeyringPassword), 1);
      GVariant* parameters = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
      GVariant* reply =
          callSecrets(bus, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                      "UnlockWithMasterPassword",
                      g_variant_new("(o(o@ay@ays))", loginCollection, session, parameters, password,
                                    "text/plain"));
      done = reply != nullptr;
      if (reply) g_variant_unref(reply);
      g_variant_unref(output);
      g_variant_unref(opened);
    }
  }
  return done;
}

// A store that may not prompt answers at once while the keyring is locked:
// reading, adding, changing and removing are refused without an unlock
// prompt and without waiting for one; the items stay as they were.
TEST(SecretServiceWithoutPrompts, ALockedKeyringIsRefusedAtOnce) {
  if (!inDesktopSession()) GTEST_SKIP() << skipReason;
  SecretServiceGenericPasswordStore prompting;
  const GenericPasswordItem item{freshService("locked"), "account"};
  const std::vector<std::uint8_t> value{1, 2, 3};
  ASSERT_EQ(prompting.add(item, value), GenericPasswordStore::success);
  ASSERT_TRUE(setLoginLocked(true));
  SecretServiceGenericPasswordStore quiet(SecretServiceGenericPasswordStore::Unlocking::never);
  // Adding `item` itself would not reach the lock check: the store's path lookup finds locked
  // items too and would return duplicateItem without throwing. A new account gets as far as the
  // locked collection.
  const GenericPasswordItem other{item.service, "other"};
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"read", [&] { quiet.copyMatching(item); }},
      {"add", [&] { quiet.add(other, value); }},
      {"update", [&] { quiet.update(item, value); }},
      {"remove", [&] { quiet.remove(item); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const auto started = std::chrono::steady_clock::now();
    // EXPECT rather than ASSERT, so a failed check does not end the test before the keyring is
    // unlocked again.
    EXPECT_THROW(call(), SecretStoreError);
    // The store cancels a call that may not prompt after two seconds; the third second is slack
    // for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  }
  ASSERT_TRUE(setLoginLocked(false)) << "the session's keyring stays locked";
  // The same quiet store works once the keyring is open, so the refusals came from the lock. The
  // unchanged value shows that neither the refused update nor the refused remove took effect.
  const auto kept = quiet.copyMatching(item);
  EXPECT_EQ(kept.status, GenericPasswordStore::success);
  EXPECT_EQ(kept.value, value);
  EXPECT_EQ(quiet.copyMatching(other).status, GenericPasswordStore::itemNotFound);
  EXPECT_EQ(quiet.remove(item), GenericPasswordStore::success);
}

}  // namespace
}  // namespace norvale
