/*
 * Checks that edit action names survive a round trip, that listed command payloads are accepted or
 * refused as stated, and that a state slot either passes or throws BridgeFailure with kind
 * badFrame. Table rows start from a payload or slot that is valid as built and then change it, so
 * a refusal points at the rule the row is named after. The slot builder reuses the save payload,
 * because the editor part of a slot carries the same five fields. A change to the save shape
 * therefore reaches both tables.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/BridgeFailure.h"
#include "features/recording/transcripts/TranscriptAuthoringRules.h"
#include "features/recording/transcripts/TranscriptEditAction.h"

namespace norvale {
namespace {

using nlohmann::json;

// The letters must stay lower-case, since both tables refuse this same token written in upper
// case.
const char kEditToken[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Puts n in the last group as twelve lower-case hex digits, so editID(10) ends in 00000000000a.
// The result is 36 characters long and fits the buffer with its terminator.
std::string editID(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return text;
}

// Counts up from 0, so the ids differ from each other and a list of 101 is refused for its length,
// not for a repeated id.
json editIDs(int count) {
  json ids = json::array();
  for (int i = 0; i < count; ++i) ids.push_back(editID(i));
  return ids;
}

// Each step adds one scalar that takes four bytes in UTF-8, so 20000 steps give exactly 80000
// bytes and reach the scalar and the byte bound together.
std::string fourByteText(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "\U0001F600";
  return text;
}

json beginPayload() {
  return json{{"action", "REPLACE"}, {"utteranceIds", editIDs(1)}, {"revision", 4}};
}

// All five keys are present although no split is asked for: a save without a split still sends a
// null time and an empty list, and leaving a key out is refused.
json savePayload() {
  return json{{"token", kEditToken},
              {"text", "訂正"},
              {"speakerKey", ""},
              {"splitAtMs", nullptr},
              {"splitTexts", json::array()}};
}

// Going through rawValue and back covers each listed action without repeating its spelling here.
// The other inputs show that a wrong case, an empty name, a JSON number and a null pointer give
// nullopt and do not throw.
TEST(TranscriptEditAction, ParsesExactlyTheFourNames) {
  for (TranscriptEditAction action : allTranscriptEditActions)
    EXPECT_EQ(transcriptEditAction(rawValue(action)), action);
  EXPECT_EQ(transcriptEditAction("replace"), std::nullopt);
  EXPECT_EQ(transcriptEditAction(""), std::nullopt);
  json number = 1;
  EXPECT_EQ(transcriptEditAction(&number), std::nullopt);
  EXPECT_EQ(transcriptEditAction(nullptr), std::nullopt);
}

TEST(TranscriptAuthoringRules, CommandTable) {
  struct Case {
    const char* name;
    const char* action;
    std::function<json()> payload;
    bool accepted;
  };
  // The change is captured by value because the returned function runs later, in the loop at the
  // end of the test, when the argument of this call is gone.
  auto begin = [](std::function<void(json&)> change) {
    return [change] {
      json p = beginPayload();
      change(p);
      return p;
    };
  };
  auto save = [](std::function<void(json&)> change) {
    return [change] {
      json p = savePayload();
      change(p);
      return p;
    };
  };
  // Bounds are tested on both sides where that matters: 100 ids pass and 101 fail, and revision
  // 2^53 - 1 passes while 2^53 fails, being past the range in which a JavaScript number holds each
  // integer exactly. The text with one scalar more breaks both bounds, with 20001 scalars and
  // 80001 bytes. The U+0000 row gives the string length explicitly, as the literal would otherwise
  // end at its zero byte.
  const std::vector<Case> cases = {
      {"begin", "TRANSCRIPT_EDIT_BEGIN", begin([](json&) {}), true},
      {"begin with 100 ids", "TRANSCRIPT_EDIT_BEGIN",
       begin([](json& p) { p["utteranceIds"] = editIDs(100); }), true},
      {"begin with 101 ids", "TRANSCRIPT_EDIT_BEGIN",
       begin([](json& p) { p["utteranceIds"] = editIDs(101); }), false},
      {"begin with no ids", "TRANSCRIPT_EDIT_BEGIN",
       begin([](json& p) { p["utteranceIds"] = json::array(); }), false},
      {"begin with an id twice", "TRANSCRIPT_EDIT_BEGIN", begin([](json& p) {
         // Two plain strings in braces become a JSON array. They would become an object only if
         // each element were itself a pair starting with a string.
         p["utteranceIds"] = {editID(1), editID(1)};
       }),
       false},
      {"begin with an upper-case id", "TRANSCRIPT_EDIT_BEGIN",
       begin([](json& p) { p["utteranceIds"] = {"0F8FAD5B-D9CB-469F-A165-70867728950E"}; }), false},
      {"begin with a lower-case action", "TRANSCRIPT_EDIT_BEGIN",
       begin([](json& p) { p["action"] = "replace"; }), false},
      {"begin with an extra key", "TRANSCRIPT_EDIT_BEGIN", begin([](json& p) { p["token"] = 1; }),
       false},
      {"begin at revision 0", "TRANSCRIPT_EDIT_BEGIN", begin([](json& p) { p["revision"] = 0; }),
       false},
      {"begin at revision -1", "TRANSCRIPT_EDIT_BEGIN", begin([](json& p) { p["revision"] = -1; }),
       false},
      {"begin at revision 1.5", "TRANSCRIPT_EDIT_BEGIN",
       begin([](json& p) { p["revision"] = 1.5; }), false},
      {"begin at revision true", "TRANSCRIPT_EDIT_BEGIN",
       begin([](json& p) { p["revision"] = true; }), false},
      {"begin at revision 2^53", "TRANSCRIPT_EDIT_BEGIN",
       begin([](json& p) { p["revision"] = 9007199254740992LL; }), false},
      {"begin at revision 2^53 - 1", "TRANSCRIPT_EDIT_BEGIN",
       begin([](json& p) { p["revision"] = 9007199254740991LL; }), true},
      {"save", "TRANSCRIPT_EDIT_SAVE", save([](json&) {}), true},
      {"save with two empty split texts", "TRANSCRIPT_EDIT_SAVE", save([](json& p) {
         // Empty halves pass here because these rules cover shape alone. The coordinator refuses
         // them later, when revisionBody requires text in both.
         p["splitAtMs"] = 1500;
         p["splitTexts"] = {"", ""};
       }),
       true},
      {"save with one split text", "TRANSCRIPT_EDIT_SAVE",
       save([](json& p) { p["splitTexts"] = {"a"}; }), false},
      {"save with three split texts", "TRANSCRIPT_EDIT_SAVE", save([](json& p) {
         p["splitTexts"] = {"a", "b", "c"};
       }),
       false},
      {"save with a split text of 20001 scalars", "TRANSCRIPT_EDIT_SAVE", save([](json& p) {
         // These 20001 ASCII letters are far below 80000 bytes, so the scalar bound alone causes
         // the refusal.
         p["splitTexts"] = {"a", std::string(20001, 'b')};
       }),
       false},
      {"save with 80000 bytes of text", "TRANSCRIPT_EDIT_SAVE",
       save([](json& p) { p["text"] = fourByteText(20000); }), true},
      {"save with one scalar more", "TRANSCRIPT_EDIT_SAVE",
       save([](json& p) { p["text"] = fourByteText(20000) + "a"; }), false},
      {"save with U+0000", "TRANSCRIPT_EDIT_SAVE",
       save([](json& p) { p["text"] = std::string("a\0", 2); }), false},
      {"save with empty text", "TRANSCRIPT_EDIT_SAVE", save([](json& p) { p["text"] = ""; }), true},
      {"save without a speaker key", "TRANSCRIPT_EDIT_SAVE",
       save([](json& p) { p.erase("speakerKey"); }), false},
      {"save with a negative split", "TRANSCRIPT_EDIT_SAVE",
       save([](json& p) { p["splitAtMs"] = -1; }), false},
      {"save with an upper-case token", "TRANSCRIPT_EDIT_SAVE",
       save([](json& p) { p["token"] = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }), false},
      {"cancel", "TRANSCRIPT_EDIT_CANCEL",
       [] {
         return json{{"token", kEditToken}};
       },
       true},
      {"cancel with a revision", "TRANSCRIPT_EDIT_CANCEL",
       [] {
         // The same key is required in a begin payload, which shows that allowed keys are judged
         // per command.
         return json{{"token", kEditToken}, {"revision", 1}};
       },
       false},
      {"reconcile", "TRANSCRIPT_EDIT_RECONCILE",
       [] {
         return json{{"token", kEditToken}};
       },
       true},
      {"refresh without a token", "TRANSCRIPT_EDIT_REFRESH", [] { return json::object(); }, false},
      {"another action", "TRANSCRIPT_EDIT_UNDO",
       [] {
         return json{{"token", kEditToken}};
       },
       false},
  };
  // The name is streamed into the failure message, since the line number is the same for all rows.
  for (const Case& c : cases)
    EXPECT_EQ(validTranscriptAuthoringCommand(c.action, c.payload()), c.accepted) << c.name;
}

// Adds five keys to the five of the save payload, which makes ten; the row with an eleventh key
// relies on that count.
json authoringSlot() {
  json editor = savePayload();
  editor["action"] = "REPLACE";
  editor["utteranceIds"] = editIDs(1);
  editor["phase"] = "EDITING";
  editor["message"] = "";
  editor["latestText"] = nullptr;
  return json{{"schemaVersion", 1}, {"revision", 4}, {"canEdit", true}, {"editor", editor}};
}

TEST(TranscriptAuthoringRules, SlotTable) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool accepted;
  };
  // The rows edit a fresh slot in place, and the first leaves it alone to prove that the starting
  // slot is valid. A latest text of 60002 scalars is the longest accepted, the same limit
  // refreshTask applies before it stores one.
  const std::vector<Case> cases = {
      {"editing", [](json&) {}, true},
      {"no editor", [](json& s) { s["editor"] = nullptr; }, true},
      {"schema 2", [](json& s) { s["schemaVersion"] = 2; }, false},
      {"can edit as 1", [](json& s) { s["canEdit"] = 1; }, false},
      {"revision 0", [](json& s) { s["revision"] = 0; }, false},
      {"a fifth key", [](json& s) { s["open"] = true; }, false},
      {"phase DONE", [](json& s) { s["editor"]["phase"] = "DONE"; }, false},
      {"phase CONFLICT", [](json& s) { s["editor"]["phase"] = "CONFLICT"; }, true},
      {"latest text of 60002 scalars",
       [](json& s) { s["editor"]["latestText"] = std::string(60002, 'a'); }, true},
      {"latest text of 60003 scalars",
       [](json& s) { s["editor"]["latestText"] = std::string(60003, 'a'); }, false},
      {"message of 2001 scalars", [](json& s) { s["editor"]["message"] = std::string(2001, 'a'); },
       false},
      {"editor without ids", [](json& s) { s["editor"]["utteranceIds"] = json::array(); }, false},
      {"editor with an unknown action", [](json& s) { s["editor"]["action"] = "UNDO"; }, false},
      {"editor with one split text", [](json& s) { s["editor"]["splitTexts"] = {"a"}; }, false},
      {"editor with an eleventh key", [](json& s) { s["editor"]["extra"] = 1; }, false},
      {"editor with an upper-case token",
       [](json& s) { s["editor"]["token"] = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }, false},
  };
  for (const Case& c : cases) {
    json slot = authoringSlot();
    c.change(slot);
    bool accepted = true;
    // Only BridgeFailure counts as a refusal. Another exception type leaves the loop and fails the
    // whole test.
    try {
      validateTranscriptAuthoringProjection(json{{"transcriptAuthoring", slot}});
    } catch (const BridgeFailure& failure) {
      EXPECT_EQ(failure.kind(), BridgeFailure::Kind::badFrame);
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << c.name;
  }
  // A state without the slot must pass, so screens that have no correction data are not refused.
  EXPECT_NO_THROW(validateTranscriptAuthoringProjection(json{{"state", "IDLE"}}));
}

}  // namespace
}  // namespace norvale
