/*
 * Pins down two rules of ContainerProjection: which raw strings convert to a projection, and which
 * projections support hierarchy.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "features/session/rules/ContainerProjection.h"

namespace norvale {
namespace {

TEST(ContainerProjection, IsBuiltOnlyFromItsExactRawValues) {
  using P = ContainerProjection;
  // The refused strings miss by letter case, separator, version, a surrounding space or a trailing
  // NUL; the explicit length 7 keeps that NUL, which a plain literal would lose.
  const std::vector<std::pair<std::string, std::optional<P>>> cases = {
      {"legacy", P::legacy},
      {"management-v1", P::managementV1},
      {"management-v2", P::managementV2},
      {"management-v3", P::managementV3},
      {"", std::nullopt},
      {"Legacy", std::nullopt},
      {"MANAGEMENT-V2", std::nullopt},
      {"managementV2", std::nullopt},
      {"management_v2", std::nullopt},
      {"management-v4", std::nullopt},
      {"management-v", std::nullopt},
      {" management-v3", std::nullopt},
      {"management-v3 ", std::nullopt},
      {std::string("legacy\0", 7), std::nullopt},
  };
  for (const auto& [raw, expected] : cases) {
    // Prints the string quoted and escaped, so a failing case with a space or a NUL can be told
    // from its neighbour.
    SCOPED_TRACE(testing::PrintToString(raw));
    const std::optional<P> projection = containerProjectionFromRawValue(raw);
    EXPECT_EQ(projection, expected);
    // A refused string has no projection to convert back.
    if (projection) {
      EXPECT_EQ(rawValue(*projection), raw);
    }
  }
}

TEST(ContainerProjection, OnlyTheLaterManagementProjectionsSupportHierarchy) {
  using P = ContainerProjection;
  EXPECT_FALSE(supportsHierarchy(P::legacy));
  EXPECT_FALSE(supportsHierarchy(P::managementV1));
  EXPECT_TRUE(supportsHierarchy(P::managementV2));
  EXPECT_TRUE(supportsHierarchy(P::managementV3));
}

}  // namespace
}  // namespace norvale
