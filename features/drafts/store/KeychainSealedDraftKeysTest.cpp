/*
 * Runs the key adapter against a fake secret store that can be made unavailable or forced to
 * return a status. One test covers reading, the other adding. Both check which failure kind comes
 * out, since callers tell a missing key from an unreachable one by it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "features/drafts/store/KeychainSealedDraftKeys.h"
#include "features/drafts/store/SealedDraftFailure.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace {

using Operation = FakeGenericPasswordStore::Operation;

// Returns the kind of the failure that work throws. When nothing is thrown, ADD_FAILURE has
// already failed the test, so the invalid returned last cannot make an expectation of invalid pass
// unnoticed.
SealedDraftFailure::Kind keyFailureOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const SealedDraftFailure& failure) {
    return failure.kind();
  }
  ADD_FAILURE() << "no failure";
  return SealedDraftFailure::Kind::invalid;
}

TEST(KeychainSealedDraftKeys, AbsentOnlyWhenTheStoreSaysSo) {
  FakeGenericPasswordStore secrets;
  KeychainSealedDraftKeys keys(secrets, "jp.quorel.recipe-drafts");
  EXPECT_FALSE(keys.read("account").has_value());

  const std::vector<std::uint8_t> key(32, 7);
  keys.create(key, "account");
  EXPECT_EQ(keys.read("account"), key);
  EXPECT_EQ(secrets.storedValue({"jp.quorel.recipe-drafts", "account"}), key);

  // Out of reach is never "no key": the store would make a second one.
  secrets.setUnavailable(true);
  EXPECT_EQ(keyFailureOf([&] { keys.read("account"); }), SealedDraftFailure::Kind::keyUnavailable);
  secrets.setUnavailable(false);
  secrets.setForcedStatus(Operation::copyMatching, -25308);  // interaction not allowed
  EXPECT_EQ(keyFailureOf([&] { keys.read("account"); }), SealedDraftFailure::Kind::keyUnavailable);
  secrets.setForcedStatus(Operation::copyMatching, std::nullopt);

  // Put into the fake directly, because create would refuse a key of 31 bytes.
  const std::vector<std::uint8_t> shortKey(31, 1);
  secrets.add({"jp.quorel.recipe-drafts", "short"}, shortKey);
  EXPECT_EQ(keyFailureOf([&] { keys.read("short"); }), SealedDraftFailure::Kind::keyUnavailable);
}

TEST(KeychainSealedDraftKeys, CreateAddsOnlyNewKeysOfThirtyTwoBytes) {
  FakeGenericPasswordStore secrets;
  KeychainSealedDraftKeys keys(secrets, "jp.quorel.recipe-drafts");
  const std::vector<std::uint8_t> shortKey(16, 1);
  EXPECT_EQ(keyFailureOf([&] { keys.create(shortKey, "a"); }), SealedDraftFailure::Kind::invalid);
  const std::vector<std::uint8_t> first(32, 1), second(32, 2);
  keys.create(first, "a");
  // The second key for the same account is refused, and the read below shows the first one still
  // in place.
  EXPECT_EQ(keyFailureOf([&] { keys.create(second, "a"); }),
            SealedDraftFailure::Kind::keyUnavailable);
  EXPECT_EQ(keys.read("a"), first);
  // Account "b" has no key yet, so this failure comes from the unavailable store and not from a
  // duplicate.
  secrets.setUnavailable(true);
  EXPECT_EQ(keyFailureOf([&] { keys.create(second, "b"); }),
            SealedDraftFailure::Kind::keyUnavailable);
}

}  // namespace
}  // namespace norvale
