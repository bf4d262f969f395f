#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "features/folders/files/FolderFilesWire.h"

namespace norvale {
namespace {

const std::string kID = R"("0f8fad5b-d9cb-469f-a165-70867728950e")";

std::string payload(const std::string& own) {
  return R"({"folderID":)" + kID + R"(,"epoch":1,"revision":1)" + (own.empty() ? "" : "," + own) +
         "}";
}

std::string textPayload(const std::string& title, const std::string& text,
                        const std::string& composing = "false") {
  return payload(R"("token":)" + kID + R"(,"draftRevision":1,"title":")" + title + R"(","text":")" +
                 text + R"(","composing":)" + composing);
}

std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

struct Case {
  const char* action;
  std::string payload;
  bool accepted;
};

TEST(FolderFilesWire, ScreenCommandPayloads) {
  const Case cases[] = {
      {"FILES_OPEN", payload(""), true},
      {"FILES_OPEN", payload(R"("query":"")"), false},
      {"FILES_OPEN",
       R"({"folderID":"0F8FAD5B-D9CB-469F-A165-70867728950E","epoch":1,"revision":1})", false},
      {"FILES_CLOSE", R"({"folderID":)" + kID + R"(,"epoch":1})", false},
      {"FILES_REFRESH", R"({"folderID":)" + kID + R"(,"epoch":1,"revision":0})", false},
      {"FILES_SEARCH", payload(R"("query":"")"), true},
      {"FILES_SEARCH", payload(""), false},
      {"FILES_SEARCH", payload(R"("query":"a\u0001")"), false},
      {"FILES_PAGE", payload(R"("direction":"FIRST")"), true},
      {"FILES_PAGE", payload(R"("direction":"LAST")"), false},
      {"FILES_DOWNLOAD", payload(R"("id":)" + kID), true},
      {"FILES_DELETE_CONFIRM", payload(R"("modalToken":)" + kID), true},
      {"FILES_DELETE_CONFIRM", payload(R"("modalToken":null)"), false},
      {"FILES_SELECT", payload(R"("id":)" + kID + R"(,"selected":1)"), false},
      {"FILES_SELECT", payload(R"("id":)" + kID + R"(,"selected":true)"), true},
      {"FILES_TEXT_RESOLVE", payload(R"("modalToken":)" + kID + R"(,"choice":"MERGE")"), false},
      {"FILES_TEXT_RESOLVE", payload(R"("modalToken":)" + kID + R"(,"choice":"KEEP_LOCAL")"), true},
      {"FILES_TEXT_STATUS",
       payload(R"("token":)" + kID + R"(,"draftRevision":0,"dirty":true,"composing":false)"),
       false},
      {"FILES_TEXT_STATUS",
       payload(R"("token":)" + kID + R"(,"draftRevision":1,"dirty":true,"composing":true)"), true},
      {"FILES_TEXT_SAVE", textPayload("t", "x"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderFilesWire::command(c.action, nlohmann::json::parse(c.payload)), c.accepted)
        << c.action << " " << c.payload;
  }
}

TEST(FolderFilesWire, TextCommandPayloads) {
  const Case cases[] = {
      {"FILES_TEXT_SAVE", textPayload("", repeat("行\\n", 50000)), true},
      {"FILES_TEXT_CLOSE", textPayload("題", "本文"), true},
      {"FILES_TEXT_SAVE", textPayload("t", "x", "true"), false},
      {"FILES_TEXT_SAVE", textPayload(repeat("a", 201), "x"), false},
      {"FILES_TEXT_SAVE", textPayload("t", repeat("a", 100001)), false},
      {"FILES_TEXT_SAVE", textPayload("t", "\\u007f"), false},
      {"FILES_OPEN", payload(""), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderFilesWire::textCommand(c.action, nlohmann::json::parse(c.payload)), c.accepted)
        << c.action;
  }
}

}  // namespace
}  // namespace norvale
