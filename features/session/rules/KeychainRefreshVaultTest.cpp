/*
 * Checks the refresh vault against a fake password store: how items are named, what each call does
 * with and without an item, which stored bytes are refused, and how failures are reported. The
 * fixture gives each test a fresh store and one vault over it. Tests act through the vault and
 * look into the store directly where the vault would hide the detail, or force a status on one
 * store operation to reach a failure path.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "features/session/rules/KeychainFailure.h"
#include "features/session/rules/KeychainRefreshVault.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace {

using Operation = FakeGenericPasswordStore::Operation;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* origin = "https://api.example.test";
constexpr const char* userID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* service = "jp.norvale-jp.test.refresh";

Bytes toBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

class KeychainRefreshVaultTest : public testing::Test {
 protected:
  std::shared_ptr<FakeGenericPasswordStore> store_ = std::make_shared<FakeGenericPasswordStore>();
  // Declared after `store_` because members are initialised in that order and the vault needs the
  // store.
  KeychainRefreshVault vault_{store_, origin, userID, service};
};

// Passes only when the call throws a SessionFailure of kind storage. A call that returns is
// reported here; another exception type leaves the helper and fails the test.
void expectStorageFailure(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no failure";
  } catch (const SessionFailure& failure) {
    EXPECT_EQ(failure.kind(), SessionFailure::Kind::storage);
  }
}

// The counterpart for failures that carry a store status, which must arrive unchanged.
void expectKeychainFailure(const std::function<void()>& call, std::int32_t status) {
  try {
    call();
    ADD_FAILURE() << "no failure";
  } catch (const KeychainFailure& failure) {
    EXPECT_EQ(failure.status(), status);
  }
}

TEST_F(KeychainRefreshVaultTest, AccountIsOriginBarAndLowerCasedUserID) {
  KeychainRefreshVault vault(store_, "http://127.0.0.1:4317",
                             "0F8FAD5B-D9CB-469F-A165-70867728950E", service);
  EXPECT_EQ(vault.service(), service);
  EXPECT_EQ(vault.account(), "http://127.0.0.1:4317|0f8fad5b-d9cb-469f-a165-70867728950e");

  vault.write("token");
  // Looks the item up in the store by service and account, so a vault that used other names for
  // both writing and reading would not pass.
  EXPECT_EQ(store_->storedValue({service, vault.account()}), toBytes("token"));
}

TEST_F(KeychainRefreshVaultTest, ReadGivesNothingWithoutAnItem) {
  EXPECT_EQ(vault_.read(), std::nullopt);
}

TEST_F(KeychainRefreshVaultTest, WriteAddsTheItemThenReplacesIt) {
  vault_.write("first");
  EXPECT_EQ(vault_.read(), "first");
  vault_.write("second");
  EXPECT_EQ(vault_.read(), "second");
  // A count of 1 shows that the second write replaced the item instead of adding another beside
  // it.
  EXPECT_EQ(store_->itemCount(), 1u);
}

TEST_F(KeychainRefreshVaultTest, CreateAddsButNeverOverwrites) {
  vault_.create("first");
  EXPECT_EQ(vault_.read(), "first");
  // The duplicate status comes from the store; the read after it shows that the refused create
  // left the first token alone.
  expectKeychainFailure([&] { vault_.create("second"); }, GenericPasswordStore::duplicateItem);
  EXPECT_EQ(vault_.read(), "first");
}

TEST_F(KeychainRefreshVaultTest, RemoveDeletesAndSucceedsWithoutAnItem) {
  vault_.write("token");
  vault_.remove();
  EXPECT_EQ(vault_.read(), std::nullopt);
  // The item is already gone, so this removal meets the "no such item" status, which the vault
  // accepts.
  EXPECT_NO_THROW(vault_.remove());
}

TEST_F(KeychainRefreshVaultTest, ReadAcceptsAnyNonEmptyUTF8) {
  // Covers sequences of one to four bytes. F4 8F BF BF sits right at the upper limit: its second
  // byte 8F is still below the refused 90.
  for (const std::string& token :
       {std::string("a"), std::string("caf\xC3\xA9"), std::string("\xE6\x97\xA5\xE6\x9C\xAC"),
        std::string("\xF0\x9F\x94\x91"), std::string("\xF4\x8F\xBF\xBF"),
        std::string("\xEF\xBF\xBD")}) {
    SCOPED_TRACE(token);
    vault_.write(token);
    EXPECT_EQ(vault_.read(), token);
  }
}

TEST_F(KeychainRefreshVaultTest, ReadRefusesAStoredValueThatIsNoToken) {
  const GenericPasswordItem item{service, vault_.account()};
  for (const std::string& stored : {
           std::string(""),                  // empty
           std::string("\xFF"),              // never in UTF-8
           std::string("ab\x80"),            // stray continuation byte
           std::string("\xC0\xAF"),          // overlong "/"
           std::string("\xE0\x80\xAF"),      // overlong, three bytes
           std::string("\xED\xA0\x80"),      // a surrogate
           std::string("\xF4\x90\x80\x80"),  // above U+10FFFF
           std::string("tok\xE3\x81"),       // cut short
       }) {
    SCOPED_TRACE(testing::PrintToString(stored));
    // Clears the value of the previous round, since add refuses an existing item. The status is
    // ignored because the first round has nothing to remove.
    store_->remove(item);
    // Adds the raw bytes straight to the store, so the check under test is the one made on
    // reading.
    ASSERT_EQ(store_->add(item, toBytes(stored)), GenericPasswordStore::success);
    expectStorageFailure([&] { vault_.read(); });
  }
}

// Each case forces one store operation to fail and calls the vault method that depends on it. For
// "write, add fails" the store is empty, so the update finds no item and the write goes on to the
// forced add.
TEST_F(KeychainRefreshVaultTest, OtherStatusesBecomeKeychainFailuresWithThatStatus) {
  constexpr std::int32_t status = KeychainFailure::missingEntitlement;
  struct Case {
    const char* name;
    Operation failing;
    std::function<void(KeychainRefreshVault&)> call;
  };
  const Case cases[] = {
      {"read", Operation::copyMatching, [](auto& vault) { vault.read(); }},
      {"write, update fails", Operation::update, [](auto& vault) { vault.write("t"); }},
      {"write, add fails", Operation::add, [](auto& vault) { vault.write("t"); }},
      {"create", Operation::add, [](auto& vault) { vault.create("t"); }},
      {"remove", Operation::remove, [](auto& vault) { vault.remove(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case keeps a forced status from reaching the next one.
    auto store = std::make_shared<FakeGenericPasswordStore>();
    store->setForcedStatus(c.failing, status);
    KeychainRefreshVault vault(store, origin, userID, service);
    expectKeychainFailure([&] { c.call(vault); }, status);
  }
}

TEST_F(KeychainRefreshVaultTest, WriteDoesNotAddWhenTheUpdateFailedOtherwise) {
  store_->setForcedStatus(Operation::update, KeychainFailure::missingEntitlement);
  expectKeychainFailure([&] { vault_.write("t"); }, KeychainFailure::missingEntitlement);
  // A fallback to add after this status could hide the real failure, so add must not even be
  // called.
  EXPECT_EQ(store_->callCount(Operation::add), 0u);
  EXPECT_EQ(store_->itemCount(), 0u);
}

TEST_F(KeychainRefreshVaultTest, AnUnreachableStoreIsAStorageFailureForEveryCall) {
  // Stored before the store becomes unavailable, so the last read can show that none of the failed
  // calls changed the token.
  vault_.write("kept");
  store_->setUnavailable(true);
  expectStorageFailure([&] { vault_.read(); });
  expectStorageFailure([&] { vault_.write("t"); });
  expectStorageFailure([&] { vault_.create("t"); });
  expectStorageFailure([&] { vault_.remove(); });
  store_->setUnavailable(false);
  EXPECT_EQ(vault_.read(), "kept");
}

TEST_F(KeychainRefreshVaultTest, VaultsOfOtherUsersOrOriginsDoNotShareTheToken) {
  KeychainRefreshVault otherUser(store_, origin, "7c9e6679-7425-40de-944b-e07fc1f90ae7", service);
  KeychainRefreshVault otherOrigin(store_, "https://other.example.test", userID, service);
  KeychainRefreshVault otherService(store_, origin, userID, "jp.norvale-jp.test.other");
  // Differs from `vault_` in the letter case of the user id alone, so it must see the same token,
  // unlike the three vaults above.
  KeychainRefreshVault sameUserUpperCase(store_, origin, "0F8FAD5B-D9CB-469F-A165-70867728950E",
                                         service);
  vault_.write("mine");
  EXPECT_EQ(otherUser.read(), std::nullopt);
  EXPECT_EQ(otherOrigin.read(), std::nullopt);
  EXPECT_EQ(otherService.read(), std::nullopt);
  EXPECT_EQ(sameUserUpperCase.read(), "mine");

  otherUser.write("theirs");
  // Removing the other user's token must leave this one, although both items share the service and
  // the origin.
  otherUser.remove();
  EXPECT_EQ(vault_.read(), "mine");
}

}  // namespace
}  // namespace norvale
