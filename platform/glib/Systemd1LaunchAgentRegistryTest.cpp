#include <gtest/gtest.h>

#include "platform/glib/Systemd1LaunchAgentRegistry.h"
#include "platform/glib/Systemd1StandIn.h"

namespace norvale {
namespace {

constexpr const char* kUnit = "jp.quorel.foundation.local-backend-agent.socket";

TEST(Systemd1LaunchAgentRegistry, ReadsEnablesAndStartsTheUnit) {
  Systemd1StandIn manager;
  ASSERT_TRUE(manager.owned());
  auto registry = makeSystemd1LaunchAgentRegistry(kUnit);
  EXPECT_EQ(registry->unitFileState(), "");  // unknown to the manager
  manager.setState(kUnit, "disabled");
  EXPECT_EQ(registry->unitFileState(), "disabled");
  registry->enableAndStart();
  EXPECT_EQ(registry->unitFileState(), "enabled");
  // One enableAndStart() accounts for the middle three calls, in this order; the GetUnitFileState
  // entries are the test's own reads, two before and one after.
  const std::vector<std::string> expected = {"GetUnitFileState", "GetUnitFileState",
                                             "EnableUnitFiles",  "Reload",
                                             "StartUnit",        "GetUnitFileState"};
  EXPECT_EQ(manager.calls(), expected);
}

TEST(Systemd1LaunchAgentRegistry, ARefusalCarriesTheManagersMessage) {
  Systemd1StandIn manager;
  manager.setState(kUnit, "masked");
  manager.refuseEnable(true);
  auto registry = makeSystemd1LaunchAgentRegistry(kUnit);
  try {
    registry->enableAndStart();
    ADD_FAILURE() << "a refused enable succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("Unit file is masked"), std::string::npos);
  }
  // The refused call must leave the table as it was.
  EXPECT_EQ(registry->unitFileState(), "masked");
}

}  // namespace
}  // namespace norvale
