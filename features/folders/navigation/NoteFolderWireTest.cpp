#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "features/folders/navigation/NoteFolderWire.h"

namespace norvale {
namespace {

TEST(NoteFolderWire, CommandPayloads) {
  struct Case {
    const char* action;
    std::string payload;
    bool accepted;
  };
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

}  // namespace
}  // namespace norvale
