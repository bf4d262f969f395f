#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/recipes/rules/DraftModelPolicy.h"

namespace norvale {
namespace draft_model_policy_test {

using nlohmann::json;

TEST(DraftModelPolicy, TheStoredCodingReadsBackWhatItWrote) {
  const std::vector<DraftModelPolicy> policies = {
      {"AUTO", std::nullopt},
      {"MANUAL", std::string("model-a")},
      {"MANUAL", std::string("")},
  };
  for (const DraftModelPolicy& policy : policies) {
    const std::optional<DraftModelPolicy> read = DraftModelPolicy::fromStored(policy.stored());
    ASSERT_TRUE(read.has_value()) << policy.stored().dump();
    EXPECT_EQ(*read, policy) << policy.stored().dump();
  }
  EXPECT_FALSE(DraftModelPolicy::fromStored(json{{"mode", "AUTO"}})->modelId.has_value());
  EXPECT_FALSE(DraftModelPolicy::fromStored(json{{"mode", "AUTO"}, {"modelId", nullptr}})->modelId);
}

// A sealed record is read back after a crash: a policy of the wrong shape
// must refuse the record, not open it with a model id silently dropped.
TEST(DraftModelPolicy, AStoredPolicyOfTheWrongShapeIsRefused) {
  const std::vector<json> refused = {
      json::array(),
      json("AUTO"),
      json::object(),
      json{{"mode", 1}},
      json{{"mode", "MANUAL"}, {"modelId", 7}},
      json{{"mode", "MANUAL"}, {"modelId", json::array()}},
  };
  for (const json& stored : refused) {
    EXPECT_FALSE(DraftModelPolicy::fromStored(stored).has_value()) << stored.dump();
  }
}

TEST(DraftModelPolicy, TextsCompareByCanonicalEquivalence) {
  // "が" precomposed and as か + combining voiced mark.
  const DraftModelPolicy composed{"MANUAL", std::string("\xE3\x81\x8C")};
  const DraftModelPolicy decomposed{"MANUAL", std::string("\xE3\x81\x8B\xE3\x82\x99")};
  EXPECT_EQ(composed, decomposed);
  EXPECT_FALSE(composed == (DraftModelPolicy{"MANUAL", std::nullopt}));
  EXPECT_FALSE(composed == (DraftModelPolicy{"AUTO", composed.modelId}));
}

}  // namespace draft_model_policy_test
}  // namespace norvale
