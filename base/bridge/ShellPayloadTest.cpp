#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/bridge/ShellPayload.h"

// The payloads many shell actions share. Each read is the whole rule of its
// actions: what it gives nothing for, the bridge refuses.

namespace norvale {
namespace {

using nlohmann::json;

TEST(ShellPayload, SharedPayloads) {
  EXPECT_TRUE(NoPayload::read(json::object()));
  EXPECT_FALSE(NoPayload::read({{"id", "x"}}));
  EXPECT_FALSE(NoPayload::read(json::array()));

  const char* id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  EXPECT_EQ(IDPayload::read({{"id", id}})->id, id);
  // Only the canonical lower-case text names an item.
  EXPECT_FALSE(IDPayload::read({{"id", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"}}));
  EXPECT_FALSE(IDPayload::read({{"id", id}, {"title", ""}}));

  EXPECT_EQ(EpochPayload::read({{"epoch", 9007199254740991}})->epoch, 9007199254740991);
  EXPECT_FALSE(EpochPayload::read({{"epoch", 9007199254740992}}));
  EXPECT_FALSE(EpochPayload::read({{"epoch", 0}}));
  EXPECT_FALSE(EpochPayload::read({{"epoch", true}}));

  const auto counters = EpochRevisionPayload::read({{"epoch", 3}, {"revision", 8}});
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->epoch, 3);
  EXPECT_EQ(counters->revision, 8);
  for (const json& refused :
       {json{{"epoch", 3}}, json{{"epoch", 3}, {"revision", 0}},
        json{{"epoch", 0}, {"revision", 8}}, json{{"epoch", 3}, {"revision", 8.5}},
        json{{"epoch", 3}, {"revision", 8}, {"token", id}}})
    EXPECT_FALSE(EpochRevisionPayload::read(refused)) << refused.dump();

  EXPECT_EQ(EnabledPayload::read({{"enabled", true}})->enabled, true);
  EXPECT_EQ(EnabledPayload::read({{"enabled", false}})->enabled, false);
  // Only a genuine boolean, and nothing beside it.
  EXPECT_FALSE(EnabledPayload::read({{"enabled", 1}}));
  EXPECT_FALSE(EnabledPayload::read({{"enabled", "true"}}));
  EXPECT_FALSE(EnabledPayload::read({{"enabled", true}, {"id", id}}));
  EXPECT_FALSE(EnabledPayload::read(json::object()));
}

// A handler is bound to the struct its row reads; two structs never share
// an identity, and one struct has one wherever it is asked for.
TEST(ShellPayload, EachStructHasItsOwnType) {
  EXPECT_EQ(payloadTypeOf<IDPayload>(), payloadTypeOf<IDPayload>());
  EXPECT_NE(payloadTypeOf<IDPayload>(), payloadTypeOf<EpochPayload>());
  EXPECT_NE(payloadTypeOf<NoPayload>(), payloadTypeOf<EpochPayload>());
}

}  // namespace
}  // namespace norvale
