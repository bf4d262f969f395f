/*
 * Tests the accept-or-reject answers of NoteRewriteWire with values built in memory, using no
 * files, clock or network. The larger tables start from a builder that returns a valid value; a
 * row edits its own copy, and the check's answer is compared with the row's expected one. The
 * builders and row tables are ordinary JSON code, so adding a key to a wire format means changing
 * its builder and its rows together. The constants at the top are shared and never modified, which
 * leaves the tests independent of one another and of their order. The last test measures a
 * projection with canonicalJSONSize to tie the message limit to the byte limit.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/json/CanonicalJSON.h"
#include "features/notes/rewrite/NoteRewriteWire.h"

namespace norvale {
namespace {

using nlohmann::json;

// The ids must stay valid lower-case UUIDs and differ from one another. The repeated-block rows
// below count on this: adding the pair kA, kC to an existing kA, kB must repeat the source and
// nothing else.
const std::string kA = "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a80";
const std::string kB = "1c6d3e2f-0a4b-4d9c-b2f3-4e5d6c7b8a91";
const std::string kC = "2d7e4f3a-1b5c-4e0d-83a4-5f6e7d8c9ba2";
// The parentheses matter: they mean 64 copies of 'a'. With braces the two values would be taken as
// a list of characters, giving a two-character string.
const std::string kHash(64, 'a');

// Besides upper case, the rows cover a UUID in braces and one without hyphens, spellings that a
// tolerant UUID parser may take. Accepting them would let one id have several texts, and ids
// compared as strings would then no longer match.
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
  // Passes the address of a real JSON value, so the json(nullptr) row tests a JSON null that is
  // present. The call after the loop passes a null pointer instead, which stands for an absent
  // value; both must be refused.
  for (const Case& c : cases) EXPECT_EQ(NoteRewriteWire::uuid(&c.value), c.accepted) << c.value;
  EXPECT_FALSE(NoteRewriteWire::uuid(nullptr));
}

// Lengths 63 and 65 sit on either side of the one accepted length, so neither a minimum nor a
// maximum check alone would pass. The upper-case value has the right length and fails on its
// letters only.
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

// A valid undo payload that the history tests alter. local_revision is 0 on purpose: zero is
// accepted there, while the table expects zero to be refused for candidate_version and
// history_version. The nested braces at the end make an array holding one object with two keys,
// not an array of two pairs. It shares its name with the check, so calls to the check need the
// class name in front.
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

// One table row: the name is printed when the row fails, apply edits a valid value in place, and
// accepted is the answer expected afterwards.
struct Mutation {
  const char* name;
  std::function<void(json&)> apply;
  bool accepted;
};

// The unedited first row matters most: if the base payload stopped being valid, the rejecting rows
// would still pass, but for the wrong reason. For the same reason a row breaks a single rule and
// leaves the rest of the payload valid.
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
         // Source kA is already in the base payload while restored id kC is new, so only the
         // source side repeats. Pushing the two pairs onto an array adds them as one object.
         p["restored_block_ids"].push_back({{"source_block_id", kA}, {"restored_block_id", kC}});
       },
       false},
      {"repeated restored block",
       [](json& p) {
         // The mirror case: source kC is new and restored id kB is already taken. Both rows are
         // needed because uniqueness must hold on each side separately, not just for the pair as a
         // whole.
         p["restored_block_ids"].push_back({{"source_block_id", kC}, {"restored_block_id", kB}});
       },
       false},
      {"pair with extra key", [](json& p) { p["restored_block_ids"][0]["x"] = 1; }, false},
      {"restored list not an array", [](json& p) { p["restored_block_ids"] = json::object(); },
       false},
  };
  for (const Mutation& c : cases) {
    // Built again for every row, because apply changes the payload in place and an edit would
    // otherwise carry over into the next row.
    json payload = historyRequest();
    c.apply(payload);
    EXPECT_EQ(NoteRewriteWire::historyRequest(payload), c.accepted) << c.name;
  }
}

// The pairs are all different, so the refusal of 1001 can come from the count and not from the
// rule against repeated blocks.
TEST(NoteRewriteWire, HistoryRequestTakesAtMostAThousandPairs) {
  auto withPairs = [](int n) {
    json payload = historyRequest();
    payload["restored_block_ids"] = json::array();
    for (int i = 0; i < n; ++i) {
      // 37 bytes hold the 36 characters of a UUID and the terminating NUL. The fixed prefix has 24
      // characters and the number is padded to 12, so i = 999 ends in 000000000999 and the length
      // stays 36.
      char source[37];
      char restored[37];
      std::snprintf(source, sizeof source, "00000000-0000-4000-8000-%012d", i);
      std::snprintf(restored, sizeof restored, "11111111-0000-4000-8000-%012d", i);
      // The JSON value stores its own copy of both texts, so the buffers can be filled again on
      // the next pass.
      payload["restored_block_ids"].push_back(
          {{"source_block_id", source}, {"restored_block_id", restored}});
    }
    return payload;
  };
  EXPECT_TRUE(NoteRewriteWire::historyRequest(withPairs(1000)));
  EXPECT_FALSE(NoteRewriteWire::historyRequest(withPairs(1001)));
}

// Starts with the five keys common to the three dispositions, then adds those that belong to the
// given one. Any text other than PREPARED or APPLIED receives the REJECTED keys, with the
// disposition itself kept as passed.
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
    // Stage, publication and code form one valid combination here. The receipt check judges them
    // together, so a row that changes one of them alone can make the receipt invalid even if the
    // new value is a known word.
    payload["stage"] = "PREPARE";
    payload["publication"] = "UNPUBLISHED";
    payload["code"] = "NOTE_REWRITE_PREPARATION_FAILED";
  }
  return payload;
}

// Rows name the disposition to build because the three forms have different key sets. The rejected
// rows fix the combinations: PREPARE goes with UNPUBLISHED and the preparation code, while
// COMMITTED goes with the publication code and either UNPUBLISHED or UNCONFIRMED.
TEST(NoteRewriteWire, ReceiptTable) {
  struct Case {
    const char* name;
    const char* disposition;
    std::function<void(json&)> apply;
    bool accepted;
  };
  // Returns an edit that moves a rejected receipt to the commit stage with the given publication.
  // The pointer is captured by value and refers to a string literal, so it remains valid after
  // this call returns.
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
         // Stage and code are set to a valid commit pair first, which leaves the word PUBLISHED as
         // the only reason for refusal.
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
  // Created as an array explicitly: with a count of 0 the loop adds nothing, and a default JSON
  // value would then be null instead of the empty list that a blank note needs.
  json blocks = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    char id[37];
    // Numbering starts at 1 and is written as eight hex digits, so the blocks get distinct ids:
    // the first begins 00000001 and the thousandth 000003e8. Eight digits plus the 28 fixed
    // characters make 36, and the NUL fills the buffer.
    std::snprintf(id, sizeof id, "%08zx-0000-4000-8000-000000000000", i + 1);
    json inlines = json::array({json{{"text", text}, {"marks", json::array()}, {"href", nullptr}}});
    // The version belongs beside the block, not inside it. Moving inlines avoids copying the text
    // again, which counts for the large notes below, and is harmless because the variable is made
    // anew on each pass.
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

// The meeting and kind passed in are what the caller expects, so two rows leave the note valid and
// change only the argument. They show that a well-formed note of another meeting or kind is
// refused.
TEST(NoteRewriteWire, CanonicalNoteIsContentOfThatMeetingAndKindWithinItsBounds) {
  // 90,000 three-byte scalars a block: 80 blocks stay under the size
  // bound, 100 go over it.
  std::string wide;
  // One block's text is 90,000 x 3 = 270,000 bytes. 80 blocks give 21,600,000 bytes, leaving about
  // 3.5 million below the bound of 25,165,824 for keys and ids; 100 blocks give 27,000,000, over
  // it by text alone. The lower case depends on canonical JSON writing these characters as plain
  // UTF-8: as six-byte escapes, 80 blocks would already be too large.
  for (int i = 0; i < 90000; ++i) wide += "あ";
  struct Case {
    const char* name;
    // A function rather than a ready value, so a note is built when its row runs and released
    // after it. Otherwise the two notes of over 20 MB would exist at once, together with the rest
    // of the table. The large rows capture the text by reference, which is valid because it
    // outlives the table.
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

const std::string kD = "3e8f5a4b-2c6d-4f1e-94b5-6a7f8e9dacb3";

// Runs a table against any check. The accepts callable hides the difference between checks that
// take a pointer and those that take a reference. The base is copied for each row, so edits do not
// add up.
void expectTable(const char* check, const json& base, const std::vector<Mutation>& cases,
                 const std::function<bool(const json&)>& accepts) {
  for (const Mutation& c : cases) {
    json value = base;
    c.apply(value);
    EXPECT_EQ(accepts(value), c.accepted) << check << ": " << c.name;
  }
}

// Only the presence of a result is tested, not the instant it holds. The text without a zone must
// be refused because it names no single moment: read as Z or as +09:00, it would differ by nine
// hours.
TEST(NoteRewriteWire, DateTakesAZonedDateTimeWithOrWithoutFraction) {
  EXPECT_TRUE(NoteRewriteWire::date("2026-12-18T09:00:00Z"));
  EXPECT_TRUE(NoteRewriteWire::date("2026-12-18T09:00:00.123+09:00"));
  EXPECT_FALSE(NoteRewriteWire::date("2026-12-18"));
  EXPECT_FALSE(NoteRewriteWire::date("2026-12-18T09:00:00"));
  EXPECT_FALSE(NoteRewriteWire::date(""));
}

TEST(NoteRewriteWire, BooleanIsOnlyTrueOrFalse) {
  for (const json& value : {json(true), json(false)}) EXPECT_TRUE(NoteRewriteWire::boolean(&value));
  for (const json& value : {json(0), json(1), json("true"), json(nullptr)})
    EXPECT_FALSE(NoteRewriteWire::boolean(&value)) << value;
  EXPECT_FALSE(NoteRewriteWire::boolean(nullptr));
}

TEST(NoteRewriteWire, Vocabularies) {
  EXPECT_EQ(NoteRewriteWire::chatActions.size(), 6u);
  EXPECT_TRUE(NoteRewriteWire::isChatAction("UNDO_NOTE_REWRITE"));
  EXPECT_FALSE(NoteRewriteWire::isChatAction("SEND"));
  EXPECT_FALSE(NoteRewriteWire::isChatAction("undo_note_rewrite"));
  // The set compares the texts and drops repeats, so a code entered twice would leave 39 entries
  // and fail. The two lookups after it use the last and the first code of the list, covering both
  // ends of the search.
  EXPECT_EQ(std::set<std::string_view>(NoteRewriteWire::presentationErrorCodes.begin(),
                                       NoteRewriteWire::presentationErrorCodes.end())
                .size(),
            40u);
  EXPECT_TRUE(NoteRewriteWire::isPresentationErrorCode("CHAT_MODEL_MISMATCH"));
  EXPECT_TRUE(NoteRewriteWire::isPresentationErrorCode("REWRITE_TARGET_CHANGED"));
  EXPECT_FALSE(NoteRewriteWire::isPresentationErrorCode("INTERNAL"));
  EXPECT_FALSE(NoteRewriteWire::isPresentationErrorCode("version_conflict"));
}

// rewrite_job_id is null but present: the table expects null or a UUID to pass and a missing key
// to fail. The expiry is a fixed date, so the expected answers must not depend on the day the test
// runs.
json intentRecord() {
  return {{"id", kA},
          {"version", 1},
          {"meeting_id", kB},
          {"kind", "RAW"},
          {"request_message_id", kC},
          {"chat_job_id", kD},
          {"state", "AVAILABLE"},
          {"expires_at", "2026-12-18T09:05:00Z"},
          {"remaining_ms", 120000},
          {"rewrite_job_id", nullptr}};
}

// The time left may be from 0 to 300000 ms, that is five minutes, and the rows test the upper
// limit on both sides. The expiry text is judged separately, by its format.
TEST(NoteRewriteWire, IntentTable) {
  expectTable(
      "intent", intentRecord(),
      {{"as built", [](json&) {}, true},
       {"300000 ms left", [](json& v) { v["remaining_ms"] = 300000; }, true},
       {"300001 ms left", [](json& v) { v["remaining_ms"] = 300001; }, false},
       {"negative ms", [](json& v) { v["remaining_ms"] = -1; }, false},
       {"job id set", [](json& v) { v["rewrite_job_id"] = kD; }, true},
       {"no job id key", [](json& v) { v.erase("rewrite_job_id"); }, false},
       {"upper-case id", [](json& v) { v["id"] = "0B5C2F1E-9D3A-4C8B-A1E2-3F4D5C6B7A80"; }, false},
       {"fractional expiry", [](json& v) { v["expires_at"] = "2026-12-18T09:05:00.250Z"; }, true},
       {"date-only expiry", [](json& v) { v["expires_at"] = "2026-12-18"; }, false},
       {"version 0", [](json& v) { v["version"] = 0; }, false},
       {"unknown state", [](json& v) { v["state"] = "OPEN"; }, false},
       {"ENHANCED", [](json& v) { v["kind"] = "ENHANCED"; }, true},
       {"lower-case kind", [](json& v) { v["kind"] = "raw"; }, false},
       {"extra key", [](json& v) { v["note"] = 1; }, false}},
      [](const json& v) { return NoteRewriteWire::intent(&v); });
  // Kept outside the table because expectTable always passes a real value, so no row could stand
  // for an absent one.
  EXPECT_FALSE(NoteRewriteWire::intent(nullptr));
}

// The points lie in different blocks, and the target carries no block order. The check can
// therefore judge only the form of each point, not which comes first, and must accept a selection
// made backwards.
json rangeTarget() {
  return {{"mode", "RANGE"},
          {"anchor", {{"block_id", kA}, {"offset", 12}}},
          {"focus", {{"block_id", kB}, {"offset", 3}}}};
}

TEST(NoteRewriteWire, TargetTable) {
  expectTable("target", rangeTarget(),
              {{"anchor after focus", [](json&) {}, true},
               {"whole note",
                [](json& v) {
                  // Replaces the whole value, which drops both points. The double braces make an
                  // object with one key; single braces would make an array of two strings. The
                  // next row changes only the mode and keeps the points, and is refused for the
                  // surplus keys.
                  v = {{"mode", "WHOLE_NOTE"}};
                },
                true},
               {"whole note with anchor", [](json& v) { v["mode"] = "WHOLE_NOTE"; }, false},
               {"offset -1", [](json& v) { v["anchor"]["offset"] = -1; }, false},
               {"offset 1.5", [](json& v) { v["focus"]["offset"] = 1.5; }, false},
               {"boolean offset", [](json& v) { v["focus"]["offset"] = true; }, false},
               {"no focus", [](json& v) { v.erase("focus"); }, false},
               {"point with extra key", [](json& v) { v["anchor"]["x"] = 0; }, false},
               {"unknown mode", [](json& v) { v["mode"] = "SELECTION"; }, false},
               {"not an object", [](json& v) { v = json::array(); }, false}},
              [](const json& v) { return NoteRewriteWire::target(&v); });
}

json leaseRecord() {
  return {{"id", kD},
          {"intent_id", kA},
          {"intent_version", 2},
          {"meeting_id", kB},
          {"kind", "RAW"},
          {"expected_note_revision", 7},
          {"expected_order_version", 3},
          {"target", {{"mode", "WHOLE_NOTE"}}},
          {"expires_at", "2026-12-18T09:00:30Z"},
          {"remaining_ms", 29000}};
}

// A lease with 0 ms left passes: the check covers the form of the record, and deciding whether the
// time still suffices is left to the caller. The limit is 30000 ms, a tenth of the intent's.
TEST(NoteRewriteWire, TargetLeaseTable) {
  expectTable("lease", leaseRecord(),
              {{"as built", [](json&) {}, true},
               {"30000 ms left", [](json& v) { v["remaining_ms"] = 30000; }, true},
               {"30001 ms left", [](json& v) { v["remaining_ms"] = 30001; }, false},
               {"no time left", [](json& v) { v["remaining_ms"] = 0; }, true},
               {"range target", [](json& v) { v["target"] = rangeTarget(); }, true},
               {"bad target",
                [](json& v) {
                  // A range without its points is refused inside a lease as well, so the nested
                  // target has to meet the target rules and not merely be an object.
                  v["target"] = {{"mode", "RANGE"}};
                },
                false},
               {"revision negative", [](json& v) { v["expected_note_revision"] = -1; }, false},
               {"intent version 0", [](json& v) { v["intent_version"] = 0; }, false},
               {"missing key", [](json& v) { v.erase("expires_at"); }, false}},
              [](const json& v) { return NoteRewriteWire::targetLease(v); });
}

// A job without a candidate yet: candidate_id and candidate_version are both null. The keys have
// to be there all the same, since the nested object is held to an exact key set too.
json jobRecord() {
  return {
      {"id", kD},
      {"type", "REWRITE"},
      {"state", "RUNNING"},
      {"version", 1},
      {"attempt", 0},
      {"resume_stage", nullptr},
      {"error_code", nullptr},
      {"rewrite", {{"intent_id", kA}, {"candidate_id", nullptr}, {"candidate_version", nullptr}}}};
}

// Candidate id and version must be null together or set together. error_code is judged by its
// form, not against the list of codes that may be shown: "E" passes here without being in that
// list. The form is an upper-case letter first, then such letters, digits or underscores, 100
// characters at most. The row with a line break catches a match that stops at the end of the line
// instead of the end of the string.
TEST(NoteRewriteWire, RewriteJobTable) {
  // The returned edit keeps its own copy of the text, because the parameter is gone by the time
  // the row runs.
  const auto code = [](std::string text) { return [text](json& v) { v["error_code"] = text; }; };
  expectTable("job", jobRecord(),
              {{"as built", [](json&) {}, true},
               {"candidate known",
                [](json& v) {
                  v["rewrite"]["candidate_id"] = kB;
                  v["rewrite"]["candidate_version"] = 3;
                },
                true},
               {"candidate id null, version set",
                [](json& v) { v["rewrite"]["candidate_version"] = 3; }, false},
               {"candidate id set, version null",
                [](json& v) { v["rewrite"]["candidate_id"] = kB; }, false},
               {"attempt 5", [](json& v) { v["attempt"] = 5; }, true},
               {"attempt 6", [](json& v) { v["attempt"] = 6; }, false},
               {"another type", [](json& v) { v["type"] = "SUMMARY"; }, false},
               {"resume stage", [](json& v) { v["resume_stage"] = "UPLOADING"; }, true},
               {"unknown resume stage", [](json& v) { v["resume_stage"] = "WRITING"; }, false},
               {"rewrite null", [](json& v) { v["rewrite"] = nullptr; }, false},
               {"rewrite extra key", [](json& v) { v["rewrite"]["x"] = 1; }, false},
               {"code of one letter", code("E"), true},
               {"code with underscore and digit", code("E_1"), true},
               {"code from a digit", code("1E"), false},
               {"code from an underscore", code("_E"), false},
               {"code from a lower-case letter", code("eRROR"), false},
               {"code then a line break", code("REWRITE_BUSY\n"), false},
               {"empty code", code(""), false},
               {"100-letter code", code(std::string(100, 'A')), true},
               {"101-letter code", code(std::string(101, 'A')), false}},
              [](const json& v) { return NoteRewriteWire::rewriteJob(v); });
}

// A valid projection whose flags suit the PROPOSED phase. reviewOpen and canUndo are left out
// because they are optional: rows add them, and the value passes without them. The other keys must
// be present even when null.
json proposed() {
  return {{"phase", "PROPOSED"},
          {"operationId", kA},
          {"intentId", kB},
          {"candidateId", kC},
          {"candidateVersion", 1},
          {"kind", "RAW"},
          {"targetMode", "WHOLE_NOTE"},
          {"canApply", true},
          {"canCancel", true},
          {"canReconcile", false},
          {"canRetryInputRelease", false},
          {"canLoadLatest", false},
          {"message", "変更案を用意しました。ノート上で確認できます。"},
          {"errorCode", nullptr},
          {"httpStatus", nullptr},
          {"requestId", nullptr},
          {"errorStage", nullptr}};
}

// An applied projection with nothing offered yet.
void applied(json& p) {
  // Both flags are cleared along with the phase, as they are true in the base value and do not fit
  // APPLIED. The candidate stays, which is what allows a row to add canUndo afterwards.
  p["phase"] = "APPLIED";
  p["canApply"] = false;
  p["canCancel"] = false;
}

// Keeps canCancel from the base value, so the accepted row also shows that cancelling may be
// offered after a failure. Stage, code and the retry flag are set together because the retry is
// valid only with a matching stage and code.
void failedRelease(json& p) {
  p["phase"] = "FAILED";
  p["canApply"] = false;
  p["errorStage"] = "RELEASE";
  p["errorCode"] = "NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED";
  p["canRetryInputRelease"] = true;
}

// Leaves canReconcile as the only flag on. The rows built on it show that this state must offer
// reconciling and may not offer loading the latest note beside it.
void unknownIntent(json& p) {
  p["phase"] = "UNKNOWN";
  p["canApply"] = false;
  p["canCancel"] = false;
  p["canReconcile"] = true;
  p["errorStage"] = "INTENT";
  p["errorCode"] = "CONNECTION_FAILED";
}

TEST(NoteRewriteWire, ProjectionTable) {
  // 2000 characters of three bytes make 6000 bytes. This message is accepted and one more plain
  // letter is refused, so the limit counts Unicode scalars and not bytes.
  std::string japanese;
  for (int i = 0; i < 2000; ++i) japanese += "あ";
  // Flags, phase, stage and code depend on each other, so many rows first call a helper to reach a
  // valid state and then break one thing. In the NUL row the length 3 is given explicitly, since a
  // plain C string would end at the NUL and leave a valid "a".
  expectTable(
      "projection", proposed(),
      {{"proposed", [](json&) {}, true},
       {"hidden",
        [](json& p) {
          p = {{"phase", "HIDDEN"}};
        },
        true},
       {"hidden with a second key",
        [](json& p) {
          p = {{"phase", "HIDDEN"}, {"canApply", false}};
        },
        false},
       {"unknown phase", [](json& p) { p["phase"] = "DONE"; }, false},
       {"phase not a string", [](json& p) { p["phase"] = 1; }, false},
       {"missing key", [](json& p) { p.erase("requestId"); }, false},
       {"extra key", [](json& p) { p["note"] = 1; }, false},
       {"review open while proposed", [](json& p) { p["reviewOpen"] = true; }, true},
       {"applied, review closed",
        [](json& p) {
          applied(p);
          p["reviewOpen"] = false;
        },
        true},
       {"applied, review open",
        [](json& p) {
          applied(p);
          p["reviewOpen"] = true;
        },
        false},
       {"applied, can undo",
        [](json& p) {
          applied(p);
          p["canUndo"] = true;
        },
        true},
       {"can undo given as 1",
        [](json& p) {
          applied(p);
          // The number 1 in place of true must fail even though the undo itself would be allowed
          // here.
          p["canUndo"] = 1;
        },
        false},
       {"can undo with an error",
        [](json& p) {
          applied(p);
          p["canUndo"] = true;
          p["errorCode"] = "CONNECTION_FAILED";
        },
        false},
       {"can undo without candidate",
        [](json& p) {
          applied(p);
          p["canUndo"] = true;
          // Id and version are cleared together, so the refusal is about an undo without a
          // candidate and not about a half-set pair.
          p["candidateId"] = nullptr;
          p["candidateVersion"] = nullptr;
        },
        false},
       {"can apply while applying",
        [](json& p) {
          p["phase"] = "APPLYING";
          // Clears the flag that the next row tests, leaving canApply as the single conflict with
          // the phase. The next row does the opposite.
          p["canCancel"] = false;
        },
        false},
       {"can cancel while applying",
        [](json& p) {
          p["phase"] = "APPLYING";
          p["canApply"] = false;
        },
        false},
       {"can reconcile while proposed", [](json& p) { p["canReconcile"] = true; }, false},
       {"can load latest while proposed", [](json& p) { p["canLoadLatest"] = true; }, false},
       {"applied, can load latest",
        [](json& p) {
          applied(p);
          p["canLoadLatest"] = true;
        },
        true},
       {"retry release after failed release", failedRelease, true},
       {"retry release after failed release, reconcile offered",
        [](json& p) {
          // Starts from a state in which the retry is valid, then moves to UNKNOWN with
          // reconciling offered. The two offers exclude each other: while the outcome is unknown,
          // only reconciling may be shown.
          failedRelease(p);
          p["phase"] = "UNKNOWN";
          p["canCancel"] = false;
          p["canReconcile"] = true;
        },
        false},
       {"retry release, publication unconfirmed",
        [](json& p) {
          // The second valid way to a retry: the note is applied, but its publication is
          // unconfirmed. The row after it keeps phase and stage and swaps in the release code,
          // which fits the RELEASE stage, and is refused.
          applied(p);
          p["errorStage"] = "PUBLISH";
          p["errorCode"] = "NOTE_REWRITE_PUBLICATION_UNCONFIRMED";
          p["canRetryInputRelease"] = true;
        },
        true},
       {"retry release, applied but publish stage with release code",
        [](json& p) {
          applied(p);
          p["errorStage"] = "PUBLISH";
          p["errorCode"] = "NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED";
          p["canRetryInputRelease"] = true;
        },
        false},
       {"unknown intent, reconcile only", unknownIntent, true},
       {"unknown intent without reconcile",
        [](json& p) {
          unknownIntent(p);
          p["canReconcile"] = false;
        },
        false},
       {"unknown intent with load latest",
        [](json& p) {
          unknownIntent(p);
          p["canLoadLatest"] = true;
        },
        false},
       {"code outside the shown set", [](json& p) { p["errorCode"] = "INTERNAL"; }, false},
       {"status 599", [](json& p) { p["httpStatus"] = 599; }, true},
       {"status 600", [](json& p) { p["httpStatus"] = 600; }, false},
       {"unknown error stage", [](json& p) { p["errorStage"] = "HISTORY"; }, false},
       {"upper-case request id",
        [](json& p) { p["requestId"] = "0B5C2F1E-9D3A-4C8B-A1E2-3F4D5C6B7A80"; }, false},
       {"message of 2000 Japanese scalars", [&](json& p) { p["message"] = japanese; }, true},
       {"message of 2001 scalars", [&](json& p) { p["message"] = japanese + "a"; }, false},
       {"message with NUL", [](json& p) { p["message"] = std::string("a\0b", 3); }, false},
       {"candidate version 0", [](json& p) { p["candidateVersion"] = 0; }, false}},
      [](const json& v) { return NoteRewriteWire::projection(&v); });
  EXPECT_FALSE(NoteRewriteWire::projection(nullptr));
}

TEST(NoteRewriteWire, LargestPossibleProjectionFitsItsByteBound) {
  // Every other value is bounded, so the message decides the size: 2000
  // control characters, each written as a six-byte escape, make the largest
  // projection the rules allow, and it stays under 16384 bytes.
  json p = proposed();
  // This character has no short escape in JSON, unlike a line break, so it takes the full six
  // bytes: 2000 x 6 = 12000. That leaves 4384 of the 16384 bytes for the keys and the other
  // values. Raising the message limit or adding a long field uses up this margin.
  p["message"] = std::string(2000, '\x01');
  // Confirms that the escapes are really counted at six bytes each. Without this line the upper
  // bound would also hold for a message counted at one byte per character, and the test would
  // prove nothing about the worst case.
  EXPECT_GT(canonicalJSONSize(p), 12000u);
  EXPECT_LE(canonicalJSONSize(p), 16384u);
  EXPECT_TRUE(NoteRewriteWire::projection(&p));
}

}  // namespace
}  // namespace norvale
