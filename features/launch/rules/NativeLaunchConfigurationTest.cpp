#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/launch/rules/NativeLaunchConfiguration.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {
namespace {

using Mode = NativeLaunchConfiguration::Mode;
using WorkspaceMode = NativeLaunchConfiguration::WorkspaceMode;
using Variables = std::map<std::string, std::string, std::less<>>;

constexpr const char* kWorkspace = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOtherWorkspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kLocal = "http://127.0.0.1:4317";

struct Expected {
  std::string origin;
  std::string workspace;
  Mode mode;
  WorkspaceMode workspaceMode;
  bool durable;
};

std::optional<NativeLaunchConfiguration> make(const Variables& environment,
                                              const nlohmann::json& bundle, bool signedBundle) {
  try {
    return NativeLaunchConfiguration(launchEnvironmentFrom(environment), bundle, signedBundle);
  } catch (const SessionFailure& failure) {
    EXPECT_EQ(failure.kind(), SessionFailure::Kind::invalidConfiguration);
    return std::nullopt;
  }
}

void expectResult(const std::optional<NativeLaunchConfiguration>& actual,
                  const std::optional<Expected>& expected, const std::string& name) {
  SCOPED_TRACE(name);
  ASSERT_EQ(actual.has_value(), expected.has_value());
  if (!expected) return;
  EXPECT_EQ(actual->origin(), expected->origin);
  EXPECT_EQ(actual->workspace(), expected->workspace);
  EXPECT_EQ(actual->mode(), expected->mode);
  EXPECT_EQ(actual->workspaceMode(), expected->workspaceMode);
  EXPECT_EQ(actual->durable(), expected->durable);
}

// The origin rules, through an environment override in production with
// personal discovery (so no workspace is involved).
TEST(NativeLaunchConfiguration, NormalisesProductionOriginsOrRefusesThem) {
  struct Case {
    std::string origin;
    std::optional<std::string> normalized;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"https://api.example.com", "https://api.example.com"},
      {"https://API.Example.COM:443/", "https://api.example.com"},
      {"HTTPS://Api.Example.com", "https://api.example.com"},
      {"https://api.example.com:8443", "https://api.example.com:8443"},
      {"https://api.example.com:80", "https://api.example.com:80"},
      {"https://api.example.com:65535", "https://api.example.com:65535"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"https://[::1]", "https://[::1]"},
      {"https://" + std::string(2040, 'a'), "https://" + std::string(2040, 'a')},  // 2048 bytes
      {"https://" + std::string(2041, 'a'), std::nullopt},                         // 2049 bytes
      {"http://api.example.com", std::nullopt},
      {"http://127.0.0.1:4317", std::nullopt},
      {"ftp://api.example.com", std::nullopt},
      {"https://api.example.com/v1", std::nullopt},
      {"https://api.example.com//", std::nullopt},
      {"https://user@api.example.com", std::nullopt},
      {"https://user:secret@api.example.com", std::nullopt},
      {"https://@api.example.com", std::nullopt},
      {"https://api.example.com?x=1", std::nullopt},
      {"https://api.example.com/?", std::nullopt},
      {"https://api.example.com#top", std::nullopt},
      {"https://api.example.com:0", std::nullopt},
      {"https://api.example.com:65536", std::nullopt},
      {"https://api.example.com:", std::nullopt},
      {"https://api.example.com:44a", std::nullopt},
      {"https://api.example.com:443:443", std::nullopt},
      {"https://api%2eexample.com", std::nullopt},
      {"https://api.example.com/%20", std::nullopt},
      {"https://api example.com", std::nullopt},
      {"https://api.example.com\\", std::nullopt},
      {"https://api.exämple.com", std::nullopt},
      {"https://api.example.com\t", std::nullopt},
      {"https://api<example>.com", std::nullopt},
      {"https://[::1", std::nullopt},
      {"https://[example.com]", std::nullopt},
      {"https://", std::nullopt},
      {"https:///", std::nullopt},
      {"https://:443", std::nullopt},
      {"https:api.example.com", std::nullopt},
      {"api.example.com", std::nullopt},
      {"//api.example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const Variables environment = {{"NORVALE_API_URL", c.origin},
                                   {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"}};
    std::optional<Expected> expected;
    if (c.normalized)
      expected =
          Expected{*c.normalized, "", Mode::production, WorkspaceMode::personalDiscovery, false};
    expectResult(make(environment, nlohmann::json::object(), true), expected, c.origin);
  }
}

TEST(NativeLaunchConfiguration, AppliesTheModeAndWorkspaceRules) {
  struct Case {
    std::string name;
    Variables environment;
    std::optional<Expected> expected;
  };
  const std::string upperWorkspace = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::vector<Case> cases = {
      {"oauth-local with the loopback origin and a workspace",
       {{"NORVALE_SESSION_MODE", "oauth-local"},
        {"NORVALE_API_URL", kLocal},
        {"NORVALE_WORKSPACE_ID", kWorkspace}},
       Expected{kLocal, kWorkspace, Mode::local, WorkspaceMode::fixed, false}},
      {"oauth-local with an explicit LOCAL launch mode",
       {{"NORVALE_SESSION_MODE", "oauth-local"},
        {"NORVALE_LAUNCH_MODE", "LOCAL"},
        {"NORVALE_API_URL", kLocal},
        {"NORVALE_WORKSPACE_ID", kWorkspace}},
       Expected{kLocal, kWorkspace, Mode::local, WorkspaceMode::fixed, false}},
      {"oauth-local with a PRODUCTION launch mode",
       {{"NORVALE_SESSION_MODE", "oauth-local"},
        {"NORVALE_LAUNCH_MODE", "PRODUCTION"},
        {"NORVALE_API_URL", kLocal},
        {"NORVALE_WORKSPACE_ID", kWorkspace}},
       std::nullopt},
      {"session mode fixture",
       {{"NORVALE_SESSION_MODE", "fixture"},
        {"NORVALE_API_URL", kLocal},
        {"NORVALE_WORKSPACE_ID", kWorkspace}},
       std::nullopt},
      {"session mode in upper case",
       {{"NORVALE_SESSION_MODE", "OAUTH-LOCAL"},
        {"NORVALE_API_URL", kLocal},
        {"NORVALE_WORKSPACE_ID", kWorkspace}},
       std::nullopt},
      {"LOCAL launch mode without session mode",
       {{"NORVALE_LAUNCH_MODE", "LOCAL"},
        {"NORVALE_API_URL", kLocal},
        {"NORVALE_WORKSPACE_ID", kWorkspace}},
       Expected{kLocal, kWorkspace, Mode::local, WorkspaceMode::fixed, false}},
      {"launch mode in lower case",
       {{"NORVALE_LAUNCH_MODE", "local"},
        {"NORVALE_API_URL", kLocal},
        {"NORVALE_WORKSPACE_ID", kWorkspace}},
       std::nullopt},
      {"local mode with a trailing slash",
       {{"NORVALE_LAUNCH_MODE", "LOCAL"},
        {"NORVALE_API_URL", "http://127.0.0.1:4317/"},
        {"NORVALE_WORKSPACE_ID", kWorkspace}},
       std::nullopt},
      {"local mode with localhost",
       {{"NORVALE_LAUNCH_MODE", "LOCAL"},
        {"NORVALE_API_URL", "http://localhost:4317"},
        {"NORVALE_WORKSPACE_ID", kWorkspace}},
       std::nullopt},
      {"local mode with an upper-case scheme",
       {{"NORVALE_LAUNCH_MODE", "LOCAL"},
        {"NORVALE_API_URL", "HTTP://127.0.0.1:4317"},
        {"NORVALE_WORKSPACE_ID", kWorkspace}},
       std::nullopt},
      {"local mode with an https origin",
       {{"NORVALE_LAUNCH_MODE", "LOCAL"},
        {"NORVALE_API_URL", "https://api.example.com"},
        {"NORVALE_WORKSPACE_ID", kWorkspace}},
       std::nullopt},
      {"local mode with personal discovery",
       {{"NORVALE_LAUNCH_MODE", "LOCAL"},
        {"NORVALE_API_URL", kLocal},
        {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"}},
       std::nullopt},
      {"production fixed workspace by default",
       {{"NORVALE_API_URL", "https://api.example.com"}, {"NORVALE_WORKSPACE_ID", kWorkspace}},
       Expected{"https://api.example.com", kWorkspace, Mode::production, WorkspaceMode::fixed,
                false}},
      {"fixed without a workspace",
       {{"NORVALE_API_URL", "https://api.example.com"}, {"NORVALE_WORKSPACE_MODE", "FIXED"}},
       std::nullopt},
      {"workspace in upper case",
       {{"NORVALE_API_URL", "https://api.example.com"}, {"NORVALE_WORKSPACE_ID", upperWorkspace}},
       std::nullopt},
      {"workspace that is no UUID",
       {{"NORVALE_API_URL", "https://api.example.com"}, {"NORVALE_WORKSPACE_ID", "workspace-1"}},
       std::nullopt},
      {"workspace in braces",
       {{"NORVALE_API_URL", "https://api.example.com"},
        {"NORVALE_WORKSPACE_ID", std::string("{") + kWorkspace + "}"}},
       std::nullopt},
      {"personal discovery with a workspace",
       {{"NORVALE_API_URL", "https://api.example.com"},
        {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"},
        {"NORVALE_WORKSPACE_ID", kWorkspace}},
       std::nullopt},
      {"personal discovery with an empty workspace",
       {{"NORVALE_API_URL", "https://api.example.com"},
        {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"},
        {"NORVALE_WORKSPACE_ID", ""}},
       std::nullopt},
      {"workspace mode in lower case",
       {{"NORVALE_API_URL", "https://api.example.com"},
        {"NORVALE_WORKSPACE_MODE", "personal_discovery"}},
       std::nullopt},
      {"no origin", {{"NORVALE_WORKSPACE_ID", kWorkspace}}, std::nullopt},
      {"an empty origin variable",
       {{"NORVALE_API_URL", ""}, {"NORVALE_WORKSPACE_ID", kWorkspace}},
       std::nullopt},
  };
  for (const Case& c : cases)
    expectResult(make(c.environment, nlohmann::json::object(), true), c.expected, c.name);
}

nlohmann::json discoveryBundle() {
  return {{"NorvaleAPIOrigin", "https://API.Example.COM:443/"},
          {"NorvaleWorkspaceMode", "PERSONAL_DISCOVERY"}};
}

nlohmann::json fixedBundle() {
  return {{"NorvaleAPIOrigin", "https://api.example.com"},
          {"NorvaleWorkspaceID", kWorkspace},
          {"NorvaleLaunchMode", "PRODUCTION"},
          {"NorvaleWorkspaceMode", "FIXED"}};
}

TEST(NativeLaunchConfiguration, TakesTheSettingsRouteWithoutOverrides) {
  for (bool signedBundle : {true, false}) {
    expectResult(make({}, discoveryBundle(), signedBundle),
                 Expected{"https://api.example.com", "", Mode::production,
                          WorkspaceMode::personalDiscovery, signedBundle},
                 signedBundle ? "signed" : "unsigned");
  }
  nlohmann::json local = discoveryBundle();
  local["NorvaleLaunchMode"] = "LOCAL";
  EXPECT_FALSE(make({}, local, true));
}

TEST(NativeLaunchConfiguration, RefusesWhenTheSettingsMakeNoRouteAndNothingOverrides) {
  struct Case {
    std::string name;
    nlohmann::json bundle;
  };
  auto with = [](const char* key, nlohmann::json value) {
    nlohmann::json bundle = fixedBundle();
    bundle[key] = std::move(value);
    return bundle;
  };
  auto without = [](const char* key) {
    nlohmann::json bundle = fixedBundle();
    bundle.erase(key);
    return bundle;
  };
  const std::vector<Case> cases = {
      {"no settings", nlohmann::json::object()},
      {"settings that are not an object", nlohmann::json::array({fixedBundle()})},
      {"launch mode that is a number", with("NorvaleLaunchMode", 1)},
      {"workspace mode that is null", with("NorvaleWorkspaceMode", nullptr)},
      {"workspace id that is a Boolean", with("NorvaleWorkspaceID", true)},
      {"origin that is not a string", with("NorvaleAPIOrigin", nlohmann::json::array())},
      {"no origin", without("NorvaleAPIOrigin")},
      {"an http origin", with("NorvaleAPIOrigin", "http://api.example.com")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(make({}, c.bundle, true));
  }
  // Settings keys this route does not read are no reason to refuse.
  nlohmann::json extra = fixedBundle();
  extra["SomethingElse"] = 7;
  EXPECT_TRUE(make({}, extra, true));
}

TEST(NativeLaunchConfiguration, AnyOverrideVariableReplacesTheSettingsRoute) {
  // One variable without an origin is enough to choose the environment, and
  // then to refuse, however valid the settings are.
  EXPECT_FALSE(make({{"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"}}, discoveryBundle(), true));
  EXPECT_FALSE(make({{"NORVALE_LAUNCH_MODE", ""}}, fixedBundle(), true));
  // A malformed setting does not refuse a valid override.
  nlohmann::json broken = fixedBundle();
  broken["NorvaleLaunchMode"] = 1;
  expectResult(
      make({{"NORVALE_API_URL", "https://api.example.com"}, {"NORVALE_WORKSPACE_ID", kWorkspace}},
           broken, true),
      Expected{"https://api.example.com", kWorkspace, Mode::production, WorkspaceMode::fixed,
               false},
      "override with broken settings");
}

TEST(NativeLaunchConfiguration, AnOverrideIsDurableOnlyWhenItRepeatsTheSignedSettingsRoute) {
  struct Case {
    std::string name;
    Variables environment;
    bool signedBundle;
    bool durable;
  };
  const Variables same = {{"NORVALE_API_URL", "https://API.example.com/"},
                          {"NORVALE_WORKSPACE_ID", kWorkspace}};
  const std::vector<Case> cases = {
      {"same route, signed", same, true, true},
      {"same route, unsigned", same, false, false},
      {"same route spelled with its defaults",
       {{"NORVALE_API_URL", "https://api.example.com:443"},
        {"NORVALE_WORKSPACE_ID", kWorkspace},
        {"NORVALE_LAUNCH_MODE", "PRODUCTION"},
        {"NORVALE_WORKSPACE_MODE", "FIXED"}},
       true,
       true},
      {"another origin",
       {{"NORVALE_API_URL", "https://api.example.com:8443"}, {"NORVALE_WORKSPACE_ID", kWorkspace}},
       true,
       false},
      {"another workspace",
       {{"NORVALE_API_URL", "https://api.example.com"}, {"NORVALE_WORKSPACE_ID", kOtherWorkspace}},
       true,
       false},
      {"another workspace mode",
       {{"NORVALE_API_URL", "https://api.example.com"},
        {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"}},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto configuration = make(c.environment, fixedBundle(), c.signedBundle);
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->durable(), c.durable);
  }
  // A local route differs from a production one in its mode alone.
  nlohmann::json localBundle = {{"NorvaleAPIOrigin", kLocal},
                                {"NorvaleWorkspaceID", kWorkspace},
                                {"NorvaleLaunchMode", "LOCAL"}};
  auto local = make({{"NORVALE_SESSION_MODE", "oauth-local"},
                     {"NORVALE_API_URL", kLocal},
                     {"NORVALE_WORKSPACE_ID", kWorkspace}},
                    localBundle, true);
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->durable());
  EXPECT_EQ(local->mode(), Mode::local);
}

TEST(NativeLaunchConfiguration, ComparesAllFiveFields) {
  auto durable = make({}, fixedBundle(), true);
  auto notDurable = make({}, fixedBundle(), false);
  ASSERT_TRUE(durable && notDurable);
  EXPECT_EQ(*durable, *make({}, fixedBundle(), true));
  EXPECT_NE(*durable, *notDurable);
}

}  // namespace
}  // namespace norvale
