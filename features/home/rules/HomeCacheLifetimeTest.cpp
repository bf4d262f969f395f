/*
 * Walks one lifetime value through binding, denial, authorising, rebinding and clearing; each step
 * starts from the state the previous one left, so their order matters.
 */
#include <gtest/gtest.h>

#include "base/crypto/UUID.h"
#include "features/home/rules/HomeCacheLifetime.h"

namespace norvale {
namespace {

TEST(HomeCacheLifetime, KeyFollowsOwnerAndDenial) {
  const HomeCacheOwner owner{1, "actor", "workspace"};
  HomeCacheLifetime lifetime;
  // A fresh lifetime has no owner, so binding none equals what is bound and reports no change.
  EXPECT_FALSE(lifetime.bind(std::nullopt));
  lifetime.authorize();
  EXPECT_FALSE(lifetime.key);

  EXPECT_TRUE(lifetime.bind(owner));
  ASSERT_TRUE(lifetime.key);
  EXPECT_TRUE(crypto::UUID::isCanonical(*lifetime.key));
  const std::string first = *lifetime.key;
  EXPECT_FALSE(lifetime.bind(owner));
  EXPECT_EQ(lifetime.key, first);
  lifetime.authorize();
  EXPECT_EQ(lifetime.key, first);

  lifetime.deny();
  EXPECT_TRUE(lifetime.denied);
  EXPECT_FALSE(lifetime.key);
  EXPECT_FALSE(lifetime.bind(owner));  // the same owner stays denied
  EXPECT_TRUE(lifetime.denied);
  lifetime.authorize();
  EXPECT_FALSE(lifetime.denied);
  ASSERT_TRUE(lifetime.key);
  EXPECT_NE(*lifetime.key, first);

  // A new client for the same user and workspace is a new owner.
  const std::string second = *lifetime.key;
  // Denied first, so that the rebind is seen to lift the denial as well as to replace the key.
  lifetime.deny();
  EXPECT_TRUE(lifetime.bind(HomeCacheOwner{2, "actor", "workspace"}));
  EXPECT_FALSE(lifetime.denied);
  ASSERT_TRUE(lifetime.key);
  EXPECT_NE(*lifetime.key, second);

  EXPECT_TRUE(lifetime.bind(std::nullopt));
  EXPECT_FALSE(lifetime.key);
  // Binds again so that clear() has an owner and a key to remove.
  lifetime.bind(owner);
  lifetime.clear();
  EXPECT_FALSE(lifetime.owner || lifetime.key || lifetime.denied);
}

}  // namespace
}  // namespace norvale
