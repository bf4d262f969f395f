/*
 * Takes one preferences store through missing, written, malformed and removed values, each step
 * building on the one before.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/account/rules/StoredProductionAccount.h"
#include "platform/preferences/MemoryUserDefaults.h"

namespace norvale {
namespace {

TEST(StoredProductionAccount, KeyedByTheConfiguredOriginAndReadOnlyAsUUID) {
  MemoryUserDefaults defaults;
  const std::optional<std::string> origin = "https://api.example.jp";
  EXPECT_EQ(StoredProductionAccount::key(origin),
            "NorvaleProductionAccount|https://api.example.jp");
  EXPECT_EQ(StoredProductionAccount::key(std::nullopt), "NorvaleProductionAccount|");

  EXPECT_FALSE(StoredProductionAccount::read(defaults, origin));
  ASSERT_TRUE(
      StoredProductionAccount::write(defaults, origin, "0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_EQ(StoredProductionAccount::read(defaults, origin),
            "0f8fad5b-d9cb-469f-a165-70867728950e");
  // The id written above belongs to another origin and must not show up here.
  EXPECT_FALSE(StoredProductionAccount::read(defaults, std::string("https://other.example.jp")));

  // Set directly under the key to place text that is no UUID, then a number, which read() turns
  // away by its type before it tries to parse.
  defaults.setValue(StoredProductionAccount::key(origin), "not-a-uuid");
  EXPECT_FALSE(StoredProductionAccount::read(defaults, origin));
  defaults.setValue(StoredProductionAccount::key(origin), 42);
  EXPECT_FALSE(StoredProductionAccount::read(defaults, origin));

  EXPECT_TRUE(StoredProductionAccount::remove(defaults, origin));
  // Asks the store itself, since read() would also return nothing if the number 42 were still
  // there.
  EXPECT_FALSE(defaults.value(StoredProductionAccount::key(origin)));
}

}  // namespace
}  // namespace norvale
