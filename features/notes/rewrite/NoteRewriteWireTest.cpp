#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/notes/rewrite/NoteRewriteWire.h"

namespace norvale {
namespace {

using nlohmann::json;

const std::string kA = "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a80";
const std::string kB = "1c6d3e2f-0a4b-4d9c-b2f3-4e5d6c7b8a91";
const std::string kC = "2d7e4f3a-1b5c-4e0d-83a4-5f6e7d8c9ba2";
const std::string kHash(64, 'a');

TEST(NoteRewriteWire, UUIDAcceptsOnlyCanonicalLowerCase) {
  struct Case {
    json value;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {kA, true},
      {"0B5C2F1E-9D3A-4C8B-A1E2-3F4D5C6B7A80", false},
      {"{" + kA + "}", false},
      {"0b5c2f1e9d3a4c8ba1e23f4d5c6b7a80", false},
      {json(nullptr), false},
      {json(12), false},
  };
  for (const Case& c : cases) EXPECT_EQ(NoteRewriteWire::uuid(&c.value), c.accepted) << c.value;
  EXPECT_FALSE(NoteRewriteWire::uuid(nullptr));
}

TEST(NoteRewriteWire, HashIsSixtyFourLowerHexDigits) {
  const json good = kHash;
  const json upper = std::string(64, 'A');
  const json shortHash = std::string(63, 'a');
  const json longHash = std::string(65, 'a');
  EXPECT_TRUE(NoteRewriteWire::hash(&good));
  EXPECT_FALSE(NoteRewriteWire::hash(&upper));
  EXPECT_FALSE(NoteRewriteWire::hash(&shortHash));
  EXPECT_FALSE(NoteRewriteWire::hash(&longHash));
  EXPECT_FALSE(NoteRewriteWire::hash(nullptr));
}

json historyRequest() {
  return {
      {"operation_id", kA},
      {"candidate_id", kB},
      {"candidate_version", 1},
      {"history_version", 3},
      {"direction", "UNDO"},
      {"local_revision", 0},
      {"selection_revision", 4},
      {"revision", 9},
      {"order_version", 2},
      {"prepared_token", kC},
      {"source_content_sha256", kHash},
      {"target_content_sha256", std::string(64, 'b')},
      {"restored_block_ids", json::array({{{"source_block_id", kA}, {"restored_block_id", kB}}})}};
}

struct Mutation {
  const char* name;
  std::function<void(json&)> apply;
  bool accepted;
};

TEST(NoteRewriteWire, HistoryRequestTable) {
  const std::vector<Mutation> cases = {
      {"as built", [](json&) {}, true},
      {"REDO", [](json& p) { p["direction"] = "REDO"; }, true},
      {"empty restored list", [](json& p) { p["restored_block_ids"] = json::array(); }, true},
      {"lower-case direction", [](json& p) { p["direction"] = "undo"; }, false},
      {"extra key", [](json& p) { p["extra"] = 1; }, false},
      {"missing key", [](json& p) { p.erase("order_version"); }, false},
      {"candidate version 0", [](json& p) { p["candidate_version"] = 0; }, false},
      {"history version 0", [](json& p) { p["history_version"] = 0; }, false},
      {"boolean revision", [](json& p) { p["revision"] = true; }, false},
      {"negative local revision", [](json& p) { p["local_revision"] = -1; }, false},
      {"upper-case token",
       [](json& p) { p["prepared_token"] = "2D7E4F3A-1B5C-4E0D-83A4-5F6E7D8C9BA2"; }, false},
      {"bad hash", [](json& p) { p["target_content_sha256"] = std::string(64, 'g'); }, false},
      {"repeated source block",
       [](json& p) {
         p["restored_block_ids"].push_back({{"source_block_id", kA}, {"restored_block_id", kC}});
       },
       false},
      {"repeated restored block",
       [](json& p) {
         p["restored_block_ids"].push_back({{"source_block_id", kC}, {"restored_block_id", kB}});
       },
       false},
      {"pair with extra key", [](json& p) { p["restored_block_ids"][0]["x"] = 1; }, false},
      {"restored list not an array", [](json& p) { p["restored_block_ids"] = json::object(); },
       false},
  };
  for (const Mutation& c : cases) {
    json payload = historyRequest();
    c.apply(payload);
    EXPECT_EQ(NoteRewriteWire::historyRequest(payload), c.accepted) << c.name;
  }
}

TEST(NoteRewriteWire, HistoryRequestTakesAtMostAThousandPairs) {
  auto withPairs = [](int n) {
    json payload = historyRequest();
    payload["restored_block_ids"] = json::array();
    for (int i = 0; i < n; ++i) {
      char source[37];
      char restored[37];
      std::snprintf(source, sizeof source, "00000000-0000-4000-8000-%012d", i);
      std::snprintf(restored, sizeof restored, "11111111-0000-4000-8000-%012d", i);
      payload["restored_block_ids"].push_back(
          {{"source_block_id", source}, {"restored_block_id", restored}});
    }
    return payload;
  };
  EXPECT_TRUE(NoteRewriteWire::historyRequest(withPairs(1000)));
  EXPECT_FALSE(NoteRewriteWire::historyRequest(withPairs(1001)));
}

json receipt(const std::string& disposition) {
  json payload = {{"disposition", disposition},
                  {"operation_id", kA},
                  {"transfer_id", kB},
                  {"candidate_id", kC},
                  {"candidate_version", 2}};
  if (disposition == "PREPARED") {
    payload["prepared_token"] = kA;
    payload["local_revision"] = 5;
    payload["prospective_sha256"] = kHash;
  } else if (disposition == "APPLIED") {
    payload["prepared_token"] = kA;
    payload["local_revision"] = 5;
    payload["revision"] = 6;
    payload["order_version"] = 7;
  } else {
    payload["stage"] = "PREPARE";
    payload["publication"] = "UNPUBLISHED";
    payload["code"] = "NOTE_REWRITE_PREPARATION_FAILED";
  }
  return payload;
}

TEST(NoteRewriteWire, ReceiptTable) {
  struct Case {
    const char* name;
    const char* disposition;
    std::function<void(json&)> apply;
    bool accepted;
  };
  auto committed = [](const char* publication) {
    return [publication](json& p) {
      p["stage"] = "COMMITTED";
      p["publication"] = publication;
      p["code"] = "NOTE_REWRITE_PUBLICATION_UNCONFIRMED";
    };
  };
  const std::vector<Case> cases = {
      {"prepared", "PREPARED", [](json&) {}, true},
      {"applied", "APPLIED", [](json&) {}, true},
      {"rejected while preparing", "REJECTED", [](json&) {}, true},
      {"rejected after commit, unconfirmed", "REJECTED", committed("UNCONFIRMED"), true},
      {"rejected after commit, unpublished", "REJECTED", committed("UNPUBLISHED"), true},
      {"prepare stage with unconfirmed publication", "REJECTED",
       [](json& p) { p["publication"] = "UNCONFIRMED"; }, false},
      {"prepare stage with the commit code", "REJECTED",
       [](json& p) { p["code"] = "NOTE_REWRITE_PUBLICATION_UNCONFIRMED"; }, false},
      {"commit stage with the prepare code", "REJECTED", [](json& p) { p["stage"] = "COMMITTED"; },
       false},
      {"unknown stage", "REJECTED", [](json& p) { p["stage"] = "APPLY"; }, false},
      {"unknown publication", "REJECTED",
       [](json& p) {
         p["stage"] = "COMMITTED";
         p["publication"] = "PUBLISHED";
         p["code"] = "NOTE_REWRITE_PUBLICATION_UNCONFIRMED";
       },
       false},
      {"prepared with applied keys", "PREPARED", [](json& p) { p["revision"] = 1; }, false},
      {"applied without order version", "APPLIED", [](json& p) { p.erase("order_version"); },
       false},
      {"prepared with a bad hash", "PREPARED",
       [](json& p) { p["prospective_sha256"] = std::string(64, 'F'); }, false},
      {"upper-case transfer id", "APPLIED",
       [](json& p) { p["transfer_id"] = "1C6D3E2F-0A4B-4D9C-B2F3-4E5D6C7B8A91"; }, false},
      {"candidate version 0", "APPLIED", [](json& p) { p["candidate_version"] = 0; }, false},
      {"unknown disposition", "PREPARED", [](json& p) { p["disposition"] = "DONE"; }, false},
      {"no disposition", "PREPARED", [](json& p) { p.erase("disposition"); }, false},
  };
  for (const Case& c : cases) {
    json payload = receipt(c.disposition);
    c.apply(payload);
    EXPECT_EQ(NoteRewriteWire::receipt(payload), c.accepted) << c.name;
  }
}

// A note of `count` paragraphs, each one run of `text`.
json noteOf(std::size_t count, const std::string& text, const std::string& kind = "RAW") {
  json blocks = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "%08zx-0000-4000-8000-000000000000", i + 1);
    json inlines = json::array({json{{"text", text}, {"marks", json::array()}, {"href", nullptr}}});
    blocks.push_back({{"block",
                       {{"id", id},
                        {"parent_id", nullptr},
                        {"kind", "PARAGRAPH"},
                        {"level", nullptr},
                        {"checked", nullptr},
                        {"inlines", std::move(inlines)},
                        {"image_attachment_id", nullptr}}},
                      {"version", 1}});
  }
  return {{"meeting_id", kA},
          {"kind", kind},
          {"revision", 7},
          {"order_version", 3},
          {"blocks", blocks},
          {"origin_annotations", json::object()},
          {"evidence_links", json::array()}};
}

TEST(NoteRewriteWire, CanonicalNoteIsContentOfThatMeetingAndKindWithinItsBounds) {
  // 90,000 three-byte scalars a block: 80 blocks stay under the size
  // bound, 100 go over it.
  std::string wide;
  for (int i = 0; i < 90000; ++i) wide += "あ";
  struct Case {
    const char* name;
    std::function<json()> note;
    std::string meeting;
    std::string kind;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"one paragraph", [] { return noteOf(1, "予算"); }, kA, "RAW", true},
      {"blank note", [] { return noteOf(0, ""); }, kA, "RAW", true},
      {"enhanced note", [] { return noteOf(1, "a", "ENHANCED"); }, kA, "ENHANCED", true},
      {"another meeting", [] { return noteOf(1, "a"); }, kB, "RAW", false},
      {"another kind", [] { return noteOf(1, "a"); }, kA, "ENHANCED", false},
      {"extra key",
       [] {
         json n = noteOf(1, "a");
         n["title"] = "x";
         return n;
       },
       kA, "RAW", false},
      {"no evidence links",
       [] {
         json n = noteOf(1, "a");
         n.erase("evidence_links");
         return n;
       },
       kA, "RAW", false},
      {"revision negative",
       [] {
         json n = noteOf(1, "a");
         n["revision"] = -1;
         return n;
       },
       kA, "RAW", false},
      {"not an object", [] { return json::array(); }, kA, "RAW", false},
      {"1000 blocks", [] { return noteOf(1000, "a"); }, kA, "RAW", true},
      {"1001 blocks", [] { return noteOf(1001, "a"); }, kA, "RAW", false},
      {"just under the size bound", [&wide] { return noteOf(80, wide); }, kA, "RAW", true},
      {"over the size bound", [&wide] { return noteOf(100, wide); }, kA, "RAW", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NoteRewriteWire::canonicalNote(c.note(), c.meeting, c.kind), c.accepted) << c.name;
}

}  // namespace
}  // namespace norvale
