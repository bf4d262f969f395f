/*
 * Checks how the service's answer to a draft change is read: which failure kind an HTTP status
 * turns into, and when a deletion reply counts as confirmation. The deletion test starts from one
 * reply that passes and then varies a single part at a time, so each refusal points at one rule.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/drafts/rules/DraftMutationFailure.h"
#include "features/drafts/rules/DraftMutationReply.h"

namespace norvale {
namespace draft_mutation_reply_test {

using nlohmann::json;
using Kind = DraftMutationFailure::Kind;

constexpr const char* kItem = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kCollection = "/v1/templates-recipes";

TEST(DraftMutationReply, EachRefusalStatusMeansOneKind) {
  struct Case {
    std::int64_t status;
    Kind kind;
  };
  // 400, 401 and 500 have no kind of their own and fall through to unknown; so does 0, which is no
  // HTTP status at all.
  const std::vector<Case> cases = {
      {403, Kind::unavailable}, {404, Kind::unavailable}, {410, Kind::unavailable},
      {409, Kind::conflict},    {422, Kind::invalid},     {400, Kind::unknown},
      {401, Kind::unknown},     {500, Kind::unknown},     {0, Kind::unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DraftMutationReply::refusal<DraftMutationFailure>(c.status).kind(), c.kind)
        << c.status;
  }
}

TEST(DraftMutationReply, ADeletionIsConfirmedOnlyForTheItemAtTheNextVersion) {
  const std::string path = std::string(kCollection) + "/" + kItem;
  // The calls below pass base version 4, so 5 is the version that confirms.
  const json confirmed{{"id", kItem}, {"version", 5}, {"state", "DELETED"}};
  EXPECT_EQ(DraftMutationReply::deletedItem(confirmed, kCollection, path, 4),
            std::optional<std::string>(kItem));
  struct Case {
    const char* name;
    json reply;
  };
  // Versions 4 and 6 are both refused, which shows that the check is for equality and not for "at
  // least the next one".
  const std::vector<Case> refused = {
      {"the same version", {{"id", kItem}, {"version", 4}, {"state", "DELETED"}}},
      {"two versions on", {{"id", kItem}, {"version", 6}, {"state", "DELETED"}}},
      {"another item",
       {{"id", "6f1c2a1e-0b8e-4d5e-9a4b-2f3c4d5e6f70"}, {"version", 5}, {"state", "DELETED"}}},
      {"not deleted", {{"id", kItem}, {"version", 5}, {"state", "ACTIVE"}}},
      {"no state", {{"id", kItem}, {"version", 5}}},
      {"an extra key", {{"id", kItem}, {"version", 5}, {"state", "DELETED"}, {"x", 1}}},
      {"a version as text", {{"id", kItem}, {"version", "5"}, {"state", "DELETED"}}},
      {"an id that is no text", {{"id", 7}, {"version", 5}, {"state", "DELETED"}}},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(DraftMutationReply::deletedItem(c.reply, kCollection, path, 4)) << c.name;
  }
  // The reply is the one accepted above; only the path has grown a segment. The collection and id
  // must make up the whole path, not just its beginning.
  EXPECT_FALSE(DraftMutationReply::deletedItem(confirmed, kCollection, path + "/copies", 4));
}

}  // namespace draft_mutation_reply_test
}  // namespace norvale
