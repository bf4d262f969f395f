/*
 * Checks, through the interface alone, the statuses and values that every store implementation has
 * to agree on. SetUp() takes a store from the factory and draws two random service names; item()
 * builds a key under one of them and notes it; TearDown() removes whatever was noted, even when an
 * assertion ended the test early. Tests therefore have to get the keys they add from item(), since
 * a key built by hand would stay behind in a store that outlives the run.
 */
#include "platform/secrets/GenericPasswordStoreContractTest.h"

#include <algorithm>
#include <cstdint>

#include "base/crypto/SecureRandom.h"

namespace norvale {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the characters without a terminating NUL: bytes("new") is three bytes long.
Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

}  // namespace

void GenericPasswordStoreContract::SetUp() {
  store_ = GetParam().make();
  // GTEST_SKIP() returns from SetUp() at once, so a skipped test has no service names either.
  if (!store_) GTEST_SKIP() << GetParam().skipReason;
  // Fresh service names: runs never meet each other's items.
  for (int i = 0; i < 2; ++i)
    services_.push_back("jp.norvale-jp.test." + crypto::secureRandomHex(8));
}

void GenericPasswordStoreContract::TearDown() {
  // gtest calls TearDown() after a skipped SetUp() as well, and there is no store then.
  if (!store_) return;
  // The statuses are ignored: a noted item may never have been added, may be gone already or may
  // be noted twice, and then answers `itemNotFound`.
  for (const GenericPasswordItem& used : used_) store_->remove(used);
}

GenericPasswordItem GenericPasswordStoreContract::item(const std::string& account, int service) {
  // Only 0 and 1 are valid service numbers; at() throws for others.
  GenericPasswordItem named{services_.at(service), account};
  // Noted before the caller adds it, so no failure between the add and the end of the test can
  // lose track of it.
  used_.push_back(named);
  return named;
}

// gtest appends this to the test's name, so factory names must be unique within an instantiation
// and use only characters gtest accepts there, as "InMemory" does.
std::string generatedName(const testing::TestParamInfo<GenericPasswordStoreFactory>& info) {
  return info.param.name;
}

TEST_P(GenericPasswordStoreContract, AddedValueReadsBackByteForByte) {
  // NUL, high and invalid-UTF-8 bytes: values are bytes, not text.
  const Bytes value = {0x00, 0xFF, 0x80, 0x0A, 'k', 0x00, 0xC0, 0xAF};
  const GenericPasswordItem key = item("https://a.test|user");
  ASSERT_EQ(store_->add(key, value), GenericPasswordStore::success);

  GenericPasswordStore::Match match = store_->copyMatching(key);
  EXPECT_EQ(match.status, GenericPasswordStore::success);
  // The value begins with NUL, so a store that handled it as a C string would give back none of
  // its eight bytes.
  EXPECT_EQ(match.value, value);
}

TEST_P(GenericPasswordStoreContract, EmptyValueIsStoredAsEmpty) {
  const GenericPasswordItem key = item("empty");
  ASSERT_EQ(store_->add(key, Bytes{}), GenericPasswordStore::success);
  GenericPasswordStore::Match match = store_->copyMatching(key);
  // A default Match has an empty value too, so it is the status that tells a stored empty value
  // from a missing item.
  EXPECT_EQ(match.status, GenericPasswordStore::success);
  EXPECT_TRUE(match.value.empty());
}

TEST_P(GenericPasswordStoreContract, MissingItemIsNotFoundForCopyUpdateAndRemove) {
  const GenericPasswordItem key = item("nobody");
  EXPECT_EQ(store_->copyMatching(key).status, GenericPasswordStore::itemNotFound);
  EXPECT_EQ(store_->update(key, bytes("v")), GenericPasswordStore::itemNotFound);
  EXPECT_EQ(store_->remove(key), GenericPasswordStore::itemNotFound);
  // The failed update added nothing.
  EXPECT_EQ(store_->copyMatching(key).status, GenericPasswordStore::itemNotFound);
}

TEST_P(GenericPasswordStoreContract, AddRefusesAnExistingItemAndKeepsItsValue) {
  const GenericPasswordItem key = item("taken");
  ASSERT_EQ(store_->add(key, bytes("first")), GenericPasswordStore::success);
  EXPECT_EQ(store_->add(key, bytes("second")), GenericPasswordStore::duplicateItem);
  EXPECT_EQ(store_->copyMatching(key).value, bytes("first"));
  // Still one item: one remove leaves nothing behind.
  EXPECT_EQ(store_->remove(key), GenericPasswordStore::success);
  EXPECT_EQ(store_->copyMatching(key).status, GenericPasswordStore::itemNotFound);
}

TEST_P(GenericPasswordStoreContract, UpdateReplacesTheValue) {
  const GenericPasswordItem key = item("rotating");
  ASSERT_EQ(store_->add(key, bytes("old value")), GenericPasswordStore::success);
  EXPECT_EQ(store_->update(key, bytes("new")), GenericPasswordStore::success);
  // The new value is shorter than the old one (3 bytes against 9), so a store that overwrote in
  // place without cutting the rest would fail here.
  EXPECT_EQ(store_->copyMatching(key).value, bytes("new"));
}

TEST_P(GenericPasswordStoreContract, RemoveDeletesTheItem) {
  const GenericPasswordItem key = item("leaving");
  ASSERT_EQ(store_->add(key, bytes("v")), GenericPasswordStore::success);
  EXPECT_EQ(store_->remove(key), GenericPasswordStore::success);
  EXPECT_EQ(store_->copyMatching(key).status, GenericPasswordStore::itemNotFound);
  EXPECT_EQ(store_->remove(key), GenericPasswordStore::itemNotFound);
  // Gone means gone: it can be added again.
  EXPECT_EQ(store_->add(key, bytes("again")), GenericPasswordStore::success);
}

TEST_P(GenericPasswordStoreContract, ItemsOfOtherAccountsAndServicesAreKeptApart) {
  const GenericPasswordItem first = item("https://a.test|u1");
  const GenericPasswordItem otherAccount = item("https://a.test|u2");
  // The same account as `first`, so only the service tells the two apart.
  const GenericPasswordItem otherService = item("https://a.test|u1", 1);
  // An account that only begins like another one is another account.
  const GenericPasswordItem prefix = item("https://a.test|u");
  ASSERT_EQ(store_->add(first, bytes("1")), GenericPasswordStore::success);
  ASSERT_EQ(store_->add(otherAccount, bytes("2")), GenericPasswordStore::success);
  ASSERT_EQ(store_->add(otherService, bytes("3")), GenericPasswordStore::success);
  EXPECT_EQ(store_->copyMatching(prefix).status, GenericPasswordStore::itemNotFound);

  // Changing one neighbour and removing another must touch just the named item: u2 goes from "2"
  // to "2b", while the equally named account of service 1 keeps "3".
  EXPECT_EQ(store_->update(otherAccount, bytes("2b")), GenericPasswordStore::success);
  EXPECT_EQ(store_->remove(first), GenericPasswordStore::success);

  EXPECT_EQ(store_->copyMatching(first).status, GenericPasswordStore::itemNotFound);
  EXPECT_EQ(store_->copyMatching(otherAccount).value, bytes("2b"));
  EXPECT_EQ(store_->copyMatching(otherService).value, bytes("3"));
}

TEST_P(GenericPasswordStoreContract, AccountsListsTheItemsOfOneServiceOnly) {
  ASSERT_EQ(store_->add(item("one"), bytes("1")), GenericPasswordStore::success);
  ASSERT_EQ(store_->add(item("two"), bytes("2")), GenericPasswordStore::success);
  ASSERT_EQ(store_->add(item("elsewhere", 1), bytes("3")), GenericPasswordStore::success);
  std::vector<std::string> listed = store_->accounts(service(0));
  // Sorted because accounts() promises no order.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"one", "two"}));
  // Calling item("one") again gives an equal key, so this removes the item added above.
  ASSERT_EQ(store_->remove(item("one")), GenericPasswordStore::success);
  EXPECT_EQ(store_->accounts(service(0)), (std::vector<std::string>{"two"}));
  // Nothing was ever added under this derived name: an unknown service gives an empty list, not an
  // error.
  EXPECT_TRUE(store_->accounts(service(1) + ".none").empty());
}

}  // namespace norvale
