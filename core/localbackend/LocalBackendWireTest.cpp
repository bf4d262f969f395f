/*
 * Runs a table of actions and payloads through LocalBackendWire::command, covering each of the
 * four actions once with a valid epoch and then the ways to be refused.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/localbackend/LocalBackendWire.h"

namespace norvale {
namespace {

TEST(LocalBackendWire, CommandPayloads) {
  struct Case {
    const char* action;
    const char* payload;
    bool accepted;
  };
  // The upper bound is tried from both sides: 2^53 - 1 passes and 2^53 fails. 2.0 passes as a
  // whole number, while 1.5, the text "1" and true do not. The last case shows that action names
  // are case-sensitive.
  const Case cases[] = {
      {"START_LOCAL_BACKEND", R"({"epoch":1})", true},
      {"CHECK_LOCAL_BACKEND_STATUS", R"({"epoch":9007199254740991})", true},
      {"REGISTER_LOCAL_BACKEND_SERVICE", R"({"epoch":2.0})", true},
      {"OPEN_LOCAL_BACKEND_SERVICE_SETTINGS", R"({"epoch":1})", true},
      {"START_LOCAL_BACKEND", R"({"epoch":1,"force":true})", false},
      {"START_LOCAL_BACKEND", R"({"epoch":0})", false},
      {"START_LOCAL_BACKEND", R"({"epoch":9007199254740992})", false},
      {"START_LOCAL_BACKEND", R"({"epoch":1.5})", false},
      {"START_LOCAL_BACKEND", R"({"epoch":"1"})", false},
      {"START_LOCAL_BACKEND", R"({"epoch":true})", false},
      {"START_LOCAL_BACKEND", "{}", false},
      {"start_local_backend", R"({"epoch":1})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalBackendWire::command(c.action, nlohmann::json::parse(c.payload)), c.accepted)
        << c.action << " " << c.payload;
  }
}

}  // namespace
}  // namespace norvale
