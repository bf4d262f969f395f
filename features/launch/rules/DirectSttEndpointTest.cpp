/*
 * Covers the two halves of DirectSttEndpoint separately. A table runs single origins through
 * normalizedOrigin() and compares the exact text returned, then a second test gives resolve()
 * different environments and settings to show which source it reads. Expected values are written
 * out in full, so a change in the normal form shows up here as well as a change in what is
 * accepted.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/launch/rules/DirectSttEndpoint.h"

namespace norvale {
namespace {

using Deployment = DirectSttEndpoint::Deployment;

// One row of the table; an `expected` of nothing means the origin must be refused.
struct OriginCase {
  const char* text;
  Deployment deployment;
  std::optional<std::string> expected;
};

TEST(DirectSttEndpoint, NormalisesSecureOriginsAndAllowsPlainOnlyToLoopbackInDevelopment) {
  const OriginCase cases[] = {
      {"wss://stt.example.com", Deployment::production, "wss://stt.example.com"},
      {"WSS://STT.Example.com/", Deployment::production, "wss://stt.example.com"},
      {"wss://stt.example.com:443", Deployment::production, "wss://stt.example.com"},
      {"wss://stt.example.com:8443", Deployment::production, "wss://stt.example.com:8443"},
      {"ws://127.0.0.1:4318", Deployment::development, "ws://127.0.0.1:4318"},
      // Plain text leaves the machine, or production asks for it: refused.
      {"ws://127.0.0.1:4318", Deployment::production, std::nullopt},
      {"ws://stt.example.com:80", Deployment::development, std::nullopt},
      {"ws://localhost:4318", Deployment::development, std::nullopt},
      {"ws://127.0.0.1", Deployment::development, std::nullopt},
      {"https://stt.example.com", Deployment::production, std::nullopt},
      {"wss://user@stt.example.com", Deployment::production, std::nullopt},
      {"wss://stt.example.com/v1/listen", Deployment::production, std::nullopt},
      {"wss://stt.example.com?x=1", Deployment::production, std::nullopt},
      {"wss://stt.example.com#x", Deployment::production, std::nullopt},
      {"wss://[::1]:443", Deployment::production, std::nullopt},
      {"wss://stt.example.com:0", Deployment::production, std::nullopt},
      {"wss://stt%2eexample.com", Deployment::production, std::nullopt},
      {"wss:// stt.example.com", Deployment::production, std::nullopt},
      {"wss://", Deployment::production, std::nullopt},
      {"", Deployment::production, std::nullopt},
  };
  // EXPECT_EQ lets the loop go on after a failure, and the printed text tells which row failed.
  for (const OriginCase& c : cases)
    EXPECT_EQ(DirectSttEndpoint::normalizedOrigin(c.text, c.deployment), c.expected) << c.text;
}

TEST(DirectSttEndpoint, ProductionReadsOnlyTheSettingsAndDevelopmentPrefersTheEnvironment) {
  // The variable and the setting name different origins, so each answer below reveals its source.
  const LaunchEnvironment environment =
      launchEnvironmentFrom({{"NORVALE_DIRECT_STT_ORIGIN", "ws://127.0.0.1:4318"}});
  const nlohmann::json settings = {{"NorvaleDirectSttOrigin", "wss://stt.example.com"}};

  // Had production read the variable, its ws origin would have been refused and the answer would
  // be nothing.
  EXPECT_EQ(DirectSttEndpoint::resolve(environment, settings, Deployment::production),
            "wss://stt.example.com");
  EXPECT_EQ(DirectSttEndpoint::resolve(environment, settings, Deployment::development),
            "ws://127.0.0.1:4318");
  // With the variable unset, development falls through to the settings.
  EXPECT_EQ(
      DirectSttEndpoint::resolve(launchEnvironmentFrom({}), settings, Deployment::development),
      "wss://stt.example.com");

  // No setting, a setting of another type or a refused one: unavailable.
  EXPECT_EQ(
      DirectSttEndpoint::resolve(environment, nlohmann::json::object(), Deployment::production),
      std::nullopt);
  // The key is found, but the number 1 is not a string, so the lookup ends before any origin is
  // parsed.
  EXPECT_EQ(DirectSttEndpoint::resolve(environment, {{"NorvaleDirectSttOrigin", 1}},
                                       Deployment::production),
            std::nullopt);
  // An array has no keys to look up and is turned away by the object check.
  EXPECT_EQ(
      DirectSttEndpoint::resolve(environment, nlohmann::json::array(), Deployment::production),
      std::nullopt);
  // This origin is acceptable in development, so the refusal shows that the deployment rule also
  // applies to text from the settings.
  EXPECT_EQ(DirectSttEndpoint::resolve(launchEnvironmentFrom({}),
                                       {{"NorvaleDirectSttOrigin", "ws://127.0.0.1:4318"}},
                                       Deployment::production),
            std::nullopt);
  // A malformed override is not silently replaced by the settings.
  EXPECT_EQ(DirectSttEndpoint::resolve(
                launchEnvironmentFrom({{"NORVALE_DIRECT_STT_ORIGIN", "http://127.0.0.1:1"}}),
                settings, Deployment::development),
            std::nullopt);
}

}  // namespace
}  // namespace norvale
