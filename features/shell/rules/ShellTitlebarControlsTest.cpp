#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/json/BridgeFailure.h"
#include "features/shell/rules/ShellTitlebarControls.h"
#include "features/shell/rules/ShellValidator.h"

namespace norvale {
namespace {

using nlohmann::json;

TEST(ShellTitlebarControls, AdmitsOnlyWholeRectanglesInRange) {
  EXPECT_EQ(ShellTitlebarControls::admit(json{{"controls", json::array()}}), std::vector<UIRect>{});
  EXPECT_EQ(
      ShellTitlebarControls::admit(json::parse(R"({"controls":[[0,0,1,1],[16384,48,80,16384]]})")),
      (std::vector<UIRect>{{0, 0, 1, 1}, {16384, 48, 80, 16384}}));
  json many = json::array();
  for (int i = 0; i < 64; ++i) many.push_back({i, 4, 10, 10});
  EXPECT_TRUE(ShellTitlebarControls::admit(json{{"controls", many}}));
  many.push_back({0, 4, 10, 10});
  EXPECT_FALSE(ShellTitlebarControls::admit(json{{"controls", many}})) << "65 rectangles";
  for (const char* refused : {
           R"([])",
           R"({})",
           R"({"controls":[],"width":3})",
           R"({"controls":null})",
           R"({"controls":[[0,0,1]]})",
           R"({"controls":[[0,0,1,1,1]]})",
           R"({"controls":[[-1,0,1,1]]})",
           R"({"controls":[[0,-1,1,1]]})",
           R"({"controls":[[0,0,0,1]]})",
           R"({"controls":[[0,0,1,0]]})",
           R"({"controls":[[16385,0,1,1]]})",
           R"({"controls":[[0,0,16385,1]]})",
           R"({"controls":[[0.5,0,1,1]]})",
           R"({"controls":[["0",0,1,1]]})",
           R"({"controls":[[true,0,1,1]]})",
           R"({"controls":[{"x":0,"y":0,"w":1,"h":1}]})",
       }) {
    EXPECT_FALSE(ShellTitlebarControls::admit(json::parse(refused))) << refused;
  }
}

TEST(ShellTitlebarControls, ComeOnlyThroughTheirOwnChannel) {
  ManualExecutor executor;
  ShellValidator validator(std::string(64, 'a'), executor.clock());
  const auto envelope = [](std::int64_t seq, const std::string& action, json payload) {
    return json{{"protocol_version", 1},
                {"nonce", std::string(64, 'a')},
                {"seq", seq},
                {"context_epoch", 3},
                {"action", action},
                {"payload", payload}}
        .dump();
  };
  const json report = {{"controls", {{10, 4, 60, 32}}}};
  EXPECT_EQ(validator.admitTitlebar(envelope(1, "TITLEBAR_CONTROLS", report)).payload(), report);
  EXPECT_THROW(validator.admit(envelope(1, "TITLEBAR_CONTROLS", report)), BridgeFailure);
  EXPECT_THROW(validator.admitTitlebar(envelope(2, "HOME", json::object())), BridgeFailure);
  EXPECT_THROW(validator.admitTitlebar(envelope(2, "TITLEBAR_CONTROLS", {{"controls", 1}})),
               BridgeFailure);
  // The reports are numbered apart from the commands: neither uses up the
  // other's numbers, and each sequence only grows.
  EXPECT_EQ(validator.admit(envelope(1, "HOME", json::object())).action(), "HOME");
  EXPECT_EQ(validator.admitTitlebar(envelope(2, "TITLEBAR_CONTROLS", report)).payload(), report);
  EXPECT_THROW(validator.admitTitlebar(envelope(2, "TITLEBAR_CONTROLS", report)), BridgeFailure);
  EXPECT_EQ(validator.admit(envelope(2, "HOME", json::object())).action(), "HOME");
  EXPECT_EQ(validator.lastSequence(), 2);
}

}  // namespace
}  // namespace norvale
