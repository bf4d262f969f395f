/*
 * Checks productionDeployment() without a window or a service: a table of launch environments and
 * settings covers the production origin, and a second test covers the link origins derived from
 * the result.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/composition/ProductionDeployment.h"

namespace norvale {
namespace {

TEST(ProductionDeployment, TheProductionOriginIsTheLaunchRoutesInProductionModeOnly) {
  using Variables = std::map<std::string, std::string, std::less<>>;
  // Valid production settings on their own, so a case that passes them and expects no origin shows
  // that its environment variables took it away.
  const nlohmann::json settings = {{"NorvaleAPIOrigin", "https://api.example.jp"},
                                   {"NorvaleLaunchMode", "PRODUCTION"},
                                   {"NorvaleWorkspaceMode", "PERSONAL_DISCOVERY"}};
  struct Case {
    const char* name;
    Variables environment;
    nlohmann::json settings;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"installation settings", {}, settings, "https://api.example.jp"},
      {"environment route",
       {{"NORVALE_API_URL", "https://127.0.0.1:8443/"},
        {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"}},
       settings,
       "https://127.0.0.1:8443"},
      {"local mode",
       {{"NORVALE_LAUNCH_MODE", "LOCAL"},
        {"NORVALE_API_URL", "http://127.0.0.1:4317"},
        {"NORVALE_WORKSPACE_ID", "00000000-0000-4000-8000-00000000b001"}},
       settings,
       std::nullopt},
      {"fixture session",
       {{"NORVALE_SESSION_MODE", "fixture"}, {"NORVALE_API_URL", "https://127.0.0.1:8443"}},
       settings,
       std::nullopt},
      {"malformed route",
       {{"NORVALE_API_URL", "https://api.example.jp/path"},
        {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"}},
       settings,
       std::nullopt},
      {"no configuration", {}, nlohmann::json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    const ProductionAPI api =
        productionDeployment(launchEnvironmentFrom(c.environment), c.settings, "");
    EXPECT_EQ(api.productionOrigin, c.origin) << c.name;
    // The empty argument must leave the optional unset, not holding an empty string.
    EXPECT_EQ(api.secondLinkOrigin, std::nullopt) << c.name;
  }
}

// The settings are empty here, so the route comes from the environment alone.
TEST(ProductionDeployment, TheSecondLinkOriginComesFromTheBuild) {
  const ProductionAPI api = productionDeployment(
      launchEnvironmentFrom({{"NORVALE_API_URL", "https://api.example.jp"},
                             {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"}}),
      nlohmann::json::object(), "https://app.example.jp");
  // Asked about the production origin, linkOrigins() lists it first and the second origin after
  // it.
  EXPECT_EQ(api.linkOrigins("https://api.example.jp"),
            (std::vector<std::string>{"https://api.example.jp", "https://app.example.jp"}));
  // Any other origin stands alone: the second one belongs to the production service only.
  EXPECT_EQ(api.linkOrigins("https://other.example.jp"),
            std::vector<std::string>{"https://other.example.jp"});
}

}  // namespace
}  // namespace norvale
