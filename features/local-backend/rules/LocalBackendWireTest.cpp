/*
 * Checks the wire rules with case tables for command() and projection() and with direct calls for
 * the layout functions. The projection cases start from slot(), whose defaults pass for IDLE, and
 * vary its flags or replace one key through with(). The layout test reuses slot() for both an
 * accepted and a refused controller.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/local-backend/rules/LocalBackendWire.h"

namespace norvale {
namespace {

TEST(LocalBackendWire, CommandPayloads) {
  struct Case {
    const char* action;
    const char* payload;
    bool accepted;
  };
  // The epoch is tried at both ends of its range: 1 and 9007199254740991 pass, 0 and
  // 9007199254740992 do not. 2.0 counts as whole, while 1.5, the text "1" and true are refused.
  // The last row has a sound payload, so only the letter case of the action can refuse it.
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

namespace norvale {
namespace {

using nlohmann::json;

// The defaults leave canCheck true, so slot("UNKNOWN") passes as it stands, and busy false, so
// slot("CHECKING") fails until busy is set.
json slot(std::string phase, bool busy = false, bool canStart = false, bool canCheck = true,
          bool canRegister = false) {
  return {{"epoch", 4},
          {"phase", phase},
          {"busy", busy},
          {"message", ""},
          {"errorCode", nullptr},
          {"stage", "SERVICE"},
          {"canStart", canStart},
          {"canCheckStatus", canCheck},
          {"canRegisterService", canRegister},
          {"canOpenServiceSettings", false}};
}

// Works on a copy, and operator[] inserts a key that is absent, which is how the "eleventh" case
// gets its extra key.
json with(json value, const char* key, json replacement) {
  value[key] = std::move(replacement);
  return value;
}

// Each step adds one scalar but three bytes, so the 500 and 501 cases can tell a limit on scalars
// from a limit on bytes.
std::string japanese(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "あ";
  return text;
}

TEST(LocalBackendWire, ProjectionSlot) {
  // Taken from a value that passes, so the missing key is the only reason for refusal.
  json missingKey = slot("IDLE");
  missingKey.erase("canOpenServiceSettings");
  struct Case {
    json value;
    bool accepted;
  };
  // Refused rows mostly break a single rule: READY_OWNED fails on the phase alone, IDLE with
  // canStart fails on busy, and STARTING fails only because registration is offered. The message
  // with U+0000 is built with an explicit length of 3, since a plain literal would end at "a" and
  // pass.
  for (const Case& c : std::initializer_list<Case>{
           {json(nullptr), true},
           {slot("IDLE"), true},
           {slot("FAILED", false, true), true},
           {slot("READY_OWNED", false, true), false},
           {slot("IDLE", true, true), false},
           {slot("UNKNOWN", false, false, false), false},
           {slot("UNKNOWN"), true},
           {slot("CHECKING"), false},
           {slot("CHECKING", true), true},
           {slot("STARTING", true, false, true, true), false},
           {slot("idle"), false},
           {with(slot("IDLE"), "busy", 1), false},
           {missingKey, false},
           {with(slot("IDLE"), "eleventh", 1), false},
           {with(slot("IDLE"), "message", japanese(500)), true},
           {with(slot("IDLE"), "message", japanese(501)), false},
           {with(slot("IDLE"), "message", std::string("a\0b", 3)), false},
           {with(slot("IDLE"), "errorCode", "LOCAL_START_FAILED"), true},
           {with(slot("IDLE"), "errorCode", "LOCAL_SOMETHING"), false},
           {with(slot("IDLE"), "stage", "service"), false},
           {with(slot("IDLE"), "epoch", 0), false},
           {with(slot("IDLE"), "epoch", 1.5), false},
           {json::object(), false},
       }) {
    EXPECT_EQ(LocalBackendWire::projection(c.value), c.accepted) << c.value.dump();
  }
}

TEST(LocalBackendWire, LayoutQueries) {
  const json controller = slot("IDLE");
  const json none = nullptr;
  EXPECT_EQ(LocalBackendWire::noteClearance(true, true, true, controller, 96), 160);
  EXPECT_EQ(LocalBackendWire::noteClearance(true, true, true, none, 96), 96);
  EXPECT_EQ(LocalBackendWire::noteClearance(true, false, true, controller, 0), 0);
  // CHECKING without busy fails the projection check, so `existing` comes back. The 7 is a value
  // no branch produces itself.
  EXPECT_EQ(LocalBackendWire::noteClearance(true, true, true, slot("CHECKING"), 7), 7);
  // The connection line is visible in this call and the next, so the 0 shows that the note and
  // start-up take precedence over 96.
  EXPECT_EQ(LocalBackendWire::globalHeight(true, true, true, controller, true), 0);
  EXPECT_EQ(LocalBackendWire::globalHeight(false, true, false, controller, true), 0);
  EXPECT_EQ(LocalBackendWire::globalHeight(false, true, true, controller, false), 160);
  EXPECT_EQ(LocalBackendWire::globalHeight(false, true, true, none, true), 96);
  EXPECT_EQ(LocalBackendWire::globalHeight(false, true, true, none, false), 0);
  EXPECT_EQ(LocalBackendWire::globalHeight(false, false, true, controller, false), 0);
  EXPECT_TRUE(LocalBackendWire::controllerVisible(true, true, &controller));
  // A pointer to a JSON null and a null pointer are separate cases, and both hide the controller.
  EXPECT_FALSE(LocalBackendWire::controllerVisible(true, true, &none));
  EXPECT_FALSE(LocalBackendWire::controllerVisible(true, true, nullptr));
}

}  // namespace
}  // namespace norvale
