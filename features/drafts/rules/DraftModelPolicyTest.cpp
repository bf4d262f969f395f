/*
 * Pins the JSON shapes a draft model policy takes: the stored form, the page form (wire) and the
 * service form (savedContents), which carry the same mode and optional model id. Valid policies
 * must survive the trip out and back unchanged, while malformed JSON must give an empty optional
 * rather than a partly filled policy. The last test fixes what equality means for the model id,
 * which the round-trip checks rely on.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/drafts/rules/DraftModelPolicy.h"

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
    // ASSERT rather than EXPECT, because the next line dereferences the optional and the test has
    // to stop here when nothing was read.
    ASSERT_TRUE(read.has_value()) << policy.stored().dump();
    EXPECT_EQ(*read, policy) << policy.stored().dump();
  }
  // A missing modelId key and a null one both read as no model id. The page form tested further
  // down is stricter and refuses the missing key.
  EXPECT_FALSE(DraftModelPolicy::fromStored(json{{"mode", "AUTO"}})->modelId.has_value());
  EXPECT_FALSE(DraftModelPolicy::fromStored(json{{"mode", "AUTO"}, {"modelId", nullptr}})->modelId);
}

// A sealed record is read back after a crash: a policy of the wrong shape
// must refuse the record, not open it with a model id silently dropped.
TEST(DraftModelPolicy, AStoredPolicyOfTheWrongShapeIsRefused) {
  // The entries break the outer type, the presence or type of mode, or the type of modelId. The
  // last two carry a valid mode, so a reader that checked mode alone would let them through.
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

TEST(DraftModelPolicy, ThePageAndServiceCodingsNameTheModelAlike) {
  const DraftModelPolicy manual{"MANUAL", std::string("model-a")};
  const DraftModelPolicy automatic{"AUTO", std::nullopt};
  // The page form spells the key modelId and the service form model_id; both write an explicit
  // null when there is no model.
  EXPECT_EQ(manual.wire(), (json{{"mode", "MANUAL"}, {"modelId", "model-a"}}));
  EXPECT_EQ(automatic.wire(), (json{{"mode", "AUTO"}, {"modelId", nullptr}}));
  EXPECT_EQ(manual.savedContents(), (json{{"mode", "MANUAL"}, {"model_id", "model-a"}}));
  EXPECT_EQ(automatic.savedContents(), (json{{"mode", "AUTO"}, {"model_id", nullptr}}));
  for (const DraftModelPolicy& policy : {manual, automatic}) {
    EXPECT_EQ(DraftModelPolicy::fromWire(policy.wire()), policy);
    // The service form translated for the page must equal what the policy itself sends the page,
    // so the two routes cannot drift apart.
    EXPECT_EQ(DraftModelPolicy::wireOfSavedContents(policy.savedContents()), policy.wire());
  }
}

// The page form names both keys, always: a page that leaves "modelId" out
// or adds a key is refused rather than read as automatic.
TEST(DraftModelPolicy, APageOrServicePolicyOfTheWrongShapeIsRefused) {
  // The entry with model_id has the right number of keys but the service's spelling, so counting
  // keys would not be enough to refuse it.
  const std::vector<json> wires = {
      json::object(),
      json{{"mode", "AUTO"}},
      json{{"mode", "AUTO"}, {"modelId", nullptr}, {"extra", 1}},
      json{{"mode", 1}, {"modelId", nullptr}},
      json{{"mode", "MANUAL"}, {"modelId", 7}},
      json{{"mode", "AUTO"}, {"model_id", nullptr}},
      json::array(),
  };
  for (const json& wire : wires) {
    EXPECT_FALSE(DraftModelPolicy::fromWire(wire).has_value()) << wire.dump();
  }
  const std::vector<json> contents = {
      json::object(),
      json{{"mode", "AUTO"}},
      json{{"mode", "AUTO"}, {"modelId", nullptr}},
      json{{"mode", "AUTO"}, {"model_id", nullptr}, {"extra", 1}},
      json("AUTO"),
  };
  for (const json& content : contents) {
    EXPECT_FALSE(DraftModelPolicy::wireOfSavedContents(content).has_value()) << content.dump();
  }
}

TEST(DraftModelPolicy, TextsCompareByCanonicalEquivalence) {
  // "が" precomposed and as か + combining voiced mark.
  const DraftModelPolicy composed{"MANUAL", std::string("\xE3\x81\x8C")};
  const DraftModelPolicy decomposed{"MANUAL", std::string("\xE3\x81\x8B\xE3\x82\x99")};
  EXPECT_EQ(composed, decomposed);
  EXPECT_FALSE(composed == (DraftModelPolicy{"MANUAL", std::nullopt}));
  // Same model id but another mode: the mode takes part in equality as well.
  EXPECT_FALSE(composed == (DraftModelPolicy{"AUTO", composed.modelId}));
}

}  // namespace draft_model_policy_test
}  // namespace norvale
