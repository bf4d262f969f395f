/*
 * Checks NoteFolderWire with tables of accepted and rejected values, one for command payloads and
 * one for state slots. Slot cases start from a valid slot built by slot() and alter it through a
 * callback, so a rejection points to the rule named by the case. Failure output carries the
 * payload or the case name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/crypto/UUID.h"
#include "features/folders/navigation/NoteFolderWire.h"

namespace norvale {
namespace {

using nlohmann::json;

// Two distinct tokens in lower case. The upper-case spelling of the first one appears in both
// tables as a rejected value.
constexpr char kTokenA[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kTokenB[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

TEST(NoteFolderWire, CommandPayloads) {
  struct Case {
    const char* action;
    std::string payload;
    bool accepted;
  };
  // The rejected rows cover an extra key, a missing key, values below 1, a string or boolean in
  // place of a number, words outside the allowed set, a blank name, a name of 101 characters, a
  // control character and an unlisted action. Spaces around a name are fine as long as something
  // else remains.
  const Case cases[] = {
      {"ADD_SELECTED_TO_FOLDER", R"({"epoch":1,"revision":1})", true},
      {"CREATE_SELECTED_FOLDER", R"({"epoch":1,"revision":2})", true},
      {"NOTE_FOLDER_CLOSE", R"({"epoch":1,"revision":1})", true},
      {"NOTE_FOLDER_CLOSE", R"({"epoch":1,"revision":1,"mode":"PICKER"})", false},
      {"NOTE_FOLDER_RETRY", R"({"epoch":0,"revision":1})", false},
      {"NOTE_FOLDER_RECONCILE", R"({"epoch":1,"revision":-1})", false},
      {"NOTE_FOLDER_RECONCILE", R"({"epoch":1,"revision":"1"})", false},
      {"NOTE_FOLDER_RECONCILE", R"({"epoch":false,"revision":1})", false},
      {"NOTE_FOLDER_MODE", R"({"epoch":1,"revision":1,"mode":"CREATE"})", true},
      {"NOTE_FOLDER_MODE", R"({"epoch":1,"revision":1})", false},
      {"NOTE_FOLDER_MODE", R"({"epoch":1,"revision":1,"mode":"DELETE"})", false},
      {"NOTE_FOLDER_PAGE", R"({"epoch":1,"revision":1,"direction":"PREVIOUS"})", true},
      {"NOTE_FOLDER_PAGE", R"({"epoch":1,"revision":1,"direction":"next"})", false},
      {"NOTE_FOLDER_CHOOSE",
       R"({"epoch":1,"revision":1,"token":"0f8fad5b-d9cb-469f-a165-70867728950e"})", true},
      {"NOTE_FOLDER_CHOOSE",
       R"({"epoch":1,"revision":1,"token":"0F8FAD5B-D9CB-469F-A165-70867728950E"})", false},
      {"NOTE_FOLDER_CREATE", R"({"epoch":1,"revision":1,"name":" 議事録 "})", true},
      {"NOTE_FOLDER_CREATE", R"({"epoch":1,"revision":1,"name":"   "})", false},
      {"NOTE_FOLDER_CREATE",
       R"({"epoch":1,"revision":1,"name":")" + std::string(101, 'a') + R"("})", false},
      {"NOTE_FOLDER_CREATE", R"({"epoch":1,"revision":1,"name":"a\tb"})", false},
      {"NOTE_FOLDER_DELETE", R"({"epoch":1,"revision":1})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoteFolderWire::command(c.action, nlohmann::json::parse(c.payload)), c.accepted)
        << c.action << " " << c.payload;
  }
}

// Without a callback this is the accepted baseline: 1 of 3 notes completed, two items with
// different tokens. A callback works on a fresh value, so cases cannot affect one another.
json slot(const std::function<void(json&)>& change = {}) {
  json value = {{"epoch", 1},
                {"revision", 3},
                {"mode", "PICKER"},
                {"phase", "READY"},
                {"count", 3},
                {"total", 3},
                {"completed", 1},
                {"message", ""},
                {"hasNext", true},
                {"hasPrevious", false},
                {"items", json::array({{{"token", kTokenA}, {"label", "議事録"}},
                                       {{"token", kTokenB}, {"label", "週次"}}})}};
  if (change) change(value);
  return value;
}

// Random tokens keep the items distinct, so in the 100 and 101 item cases only the length decides.
json items(std::size_t count) {
  json list = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back({{"token", crypto::UUID::random().lowercaseString()}, {"label", "f"}});
  }
  return list;
}

TEST(NoteFolderWire, StateSlot) {
  struct Case {
    const char* name;
    json value;
    bool accepted;
  };
  // Some cases change several fields to isolate one rule: count 1001 also sets total to 1001, so
  // that only the upper limit is broken, and count 0 sets completed to 0 for the same reason. DONE
  // fails on the baseline's 1 of 3 and passes once completed is 3. Limits are tried on both sides
  // where it matters, with 1000 against 1001 notes and 100 against 101 items.
  const Case cases[] = {
      {"well formed", slot(), true},
      {"null", json(), true},
      {"not an object", json::array(), false},
      {"extra key", slot([](json& v) { v["extra"] = 1; }), false},
      {"missing key", slot([](json& v) { v.erase("hasPrevious"); }), false},
      {"count 1001", slot([](json& v) { v["count"] = 1001, v["total"] = 1001; }), false},
      {"count 1000", slot([](json& v) { v["count"] = 1000, v["total"] = 1000; }), true},
      {"count 0", slot([](json& v) { v["count"] = 0, v["total"] = 0, v["completed"] = 0; }), false},
      {"total differs", slot([](json& v) { v["total"] = 4; }), false},
      {"completed above count", slot([](json& v) { v["completed"] = 4; }), false},
      {"done incomplete", slot([](json& v) { v["phase"] = "DONE"; }), false},
      {"done complete", slot([](json& v) { v["phase"] = "DONE", v["completed"] = 3; }), true},
      {"unknown phase", slot([](json& v) { v["phase"] = "CLOSED"; }), false},
      {"unknown mode", slot([](json& v) { v["mode"] = "picker"; }), false},
      {"numeric boolean", slot([](json& v) { v["hasNext"] = 1; }), false},
      {"epoch 0", slot([](json& v) { v["epoch"] = 0; }), false},
      {"message 1001", slot([](json& v) { v["message"] = std::string(1001, 'a'); }), false},
      {"100 items", slot([](json& v) { v["items"] = items(100); }), true},
      {"101 items", slot([](json& v) { v["items"] = items(101); }), false},
      {"no items", slot([](json& v) { v["items"] = json::array(); }), true},
      {"duplicate token", slot([](json& v) { v["items"][1]["token"] = kTokenA; }), false},
      {"upper-case token",
       slot([](json& v) { v["items"][0]["token"] = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }),
       false},
      {"item extra key", slot([](json& v) { v["items"][0]["id"] = "x"; }), false},
      {"label 201", slot([](json& v) { v["items"][0]["label"] = std::string(201, 'a'); }), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoteFolderWire::state(&c.value), c.accepted) << c.name;
  }
  // An absent slot is a null pointer, which the table cannot express; its "null" row covers a JSON
  // null.
  EXPECT_TRUE(NoteFolderWire::state(nullptr));
}

}  // namespace
}  // namespace norvale
