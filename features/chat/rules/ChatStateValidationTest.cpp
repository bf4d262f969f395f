/*
 * Runs validateChatState over a table of small changes to one valid state, then calls
 * chatScopeContext directly on a few states. state() gives a minimal accepted note chat, message()
 * and folder() build the parts that rows need, and a row's change is applied to a fresh copy. A
 * new refusing row should leave the rest of the state valid, or the refusal may come from another
 * rule than the one it names.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/BridgeFailure.h"
#include "features/chat/rules/ChatStateValidation.h"

namespace norvale {
namespace chat_state_validation_test {

using json = nlohmann::json;

constexpr char kA[] = "00000000-0000-4000-8000-00000000000a";
constexpr char kB[] = "00000000-0000-4000-8000-00000000000b";
constexpr char kC[] = "00000000-0000-4000-8000-00000000000c";

// Has no scopeContext, so it reads as NOTE with count 1. The empty model list goes with the empty
// selectedModelId; any other id would be refused as unlisted.
json state() {
  return {{"epoch", 1},
          {"active", true},
          {"busy", false},
          {"scopeKind", "MEETINGS"},
          {"status", "準備"},
          {"draft", ""},
          {"draftRevision", 0},
          {"threadId", nullptr},
          {"threads", json::array()},
          {"threadsHasMore", false},
          {"historyHasMore", false},
          {"messages", json::array()},
          {"models", json::array()},
          {"selectedModelId", ""},
          {"canSend", false},
          {"canStop", false},
          {"stopping", false},
          {"attachments", json::array()},
          {"canAttach", false},
          {"composerFocused", false},
          {"expanded", false},
          {"citation", nullptr}};
}

// Valid in a note chat with the default state. In a folder chat the null stopReason fits
// everything but a CANCELED answer.
json message(const char* id, const char* role, const char* state = "VISIBLE") {
  return {{"id", id},
          {"role", role},
          {"state", state},
          {"body", "本文"},
          {"contentRevision", 1},
          {"stopReason", nullptr},
          {"citations", json::array()},
          {"attachments", json::array()}};
}

// Sets both fields, since FOLDER without its context is refused. Takes the state by value and
// returns the changed copy.
json folder(json s) {
  s["scopeKind"] = "FOLDER";
  s["scopeContext"] = {{"kind", "FOLDER"}, {"count", 1}};
  return s;
}

// change edits the state in place, passes tells whether validateChatState must return without
// throwing, and name is printed on a mismatch.
struct Case {
  const char* name;
  std::function<void(json&)> change;
  bool passes;
};

TEST(ChatStateValidation, AcceptsAndRefusesStatesByEveryRule) {
  const std::vector<Case> cases = {
      {"the 22 keys", [](json&) {}, true},
      {"workspace without context", [](json& s) { s["scopeKind"] = "WORKSPACE"; }, true},
      {"folder without context", [](json& s) { s["scopeKind"] = "FOLDER"; }, false},
      {"1000 selected",
       [](json& s) {
         // The highest allowed count; scopeKind stays MEETINGS, which a selection needs.
         s["scopeContext"] = {{"kind", "SELECTED"}, {"count", 1000}};
       },
       true},
      {"1001 selected",
       [](json& s) {
         s["scopeContext"] = {{"kind", "SELECTED"}, {"count", 1001}};
       },
       false},
      {"selected recipe result",
       [](json& s) {
         // A count of 2 is fine by itself, so recipeResult is what gets the state refused.
         s["scopeContext"] = {{"kind", "SELECTED"}, {"count", 2}};
         s["recipeResult"] = true;
       },
       false},
      {"an extra key", [](json& s) { s["phase"] = "X"; }, false},
      {"a missing key", [](json& s) { s.erase("citation"); }, false},
      {"a folder document's passage opening it",
       [](json& s) {
         s = folder(s);
         s["citation"] = {{"label", "資料の参照元"}, {"text", "決定事項"}, {"document", kA}};
       },
       true},
      {"a cited document outside a folder chat",
       [](json& s) {
         // The same citation as in the row above, but scopeKind is still MEETINGS.
         s["citation"] = {{"label", "資料の参照元"}, {"text", "決定事項"}, {"document", kA}};
       },
       false},
      {"a cited document not an id",
       [](json& s) {
         s = folder(s);
         s["citation"] = {{"label", "資料の参照元"}, {"text", "決定事項"}, {"document", "d"}};
       },
       false},
      {"active as 1", [](json& s) { s["active"] = 1; }, false},
      {"unknown model selected", [](json& s) { s["selectedModelId"] = "m"; }, false},
      {"two threads alike",
       [](json& s) {
         // The labels differ, so the repeated id alone decides.
         s["threads"] = {{{"id", kA}, {"label", "a"}}, {{"id", kA}, {"label", "b"}}};
       },
       false},
      {"1001 threads",
       [](json& s) {
         // %012d pads the counter to twelve digits, so the 1001 ids are distinct and well formed,
         // and the bound of 1000 is what refuses the list. An id has 36 characters and fits the
         // buffer of 40 with its terminator.
         for (int i = 0; i < 1001; ++i) {
           char id[40];
           std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
           s["threads"].push_back({{"id", id}, {"label", "t"}});
         }
       },
       false},
      {"reconcilable while uploading",
       [](json& s) {
         // UPLOADING is a valid attachment state; it is refused for standing next to
         // canReconcileSend.
         s["canReconcileSend"] = true;
         s["attachments"] = {{{"id", kA},
                              {"name", "a"},
                              {"kind", "FILE"},
                              {"state", "UPLOADING"},
                              {"status", "s"}}};
       },
       false},
      {"reconcilable", [](json& s) { s["canReconcileSend"] = true; }, true},
      {"reconcilable while sending is allowed",
       [](json& s) {
         s["canReconcileSend"] = true;
         s["canSend"] = true;
       },
       false},
      {"recording notes available",
       [](json& s) {
         // canGenerate also needs an active chat, which state() provides.
         s["recordingNotes"] = {{"phase", "AVAILABLE"}, {"canGenerate", true}};
       },
       true},
      {"recording notes preparing and generable",
       [](json& s) {
         s["recordingNotes"] = {{"phase", "PREPARING"}, {"canGenerate", true}};
       },
       false},
      {"recording notes shown on the home chat",
       [](json& s) {
         // canGenerate is false, so it is the visible phase that needs a note chat, and WORKSPACE
         // is none.
         s["scopeKind"] = "WORKSPACE";
         s["recordingNotes"] = {{"phase", "AVAILABLE"}, {"canGenerate", false}};
       },
       false},
      {"recording notes with another action",
       [](json& s) {
         // HIDDEN and false meet the other rules, which leaves the unknown action to decide.
         s["recordingNotes"] = {{"phase", "HIDDEN"}, {"canGenerate", false}, {"action", "X"}};
       },
       false},
      {"a question naming a request",
       [](json& s) {
         // The folder scope and the different id are in order; a request on a USER message is not.
         s = folder(s);
         json m = message(kA, "USER");
         m["requestMessageId"] = kB;
         s["messages"] = json::array({m});
       },
       false},
      {"an answer naming itself",
       [](json& s) {
         s = folder(s);
         json m = message(kA, "ASSISTANT");
         m["requestMessageId"] = kA;
         s["messages"] = json::array({m});
       },
       false},
      {"two answers naming one question",
       [](json& s) {
         // kC is not a listed message, so the role check does not come into play; the second
         // answer is refused because kC is already taken.
         s = folder(s);
         json a = message(kA, "ASSISTANT"), b = message(kB, "ASSISTANT");
         a["requestMessageId"] = b["requestMessageId"] = kC;
         s["messages"] = json::array({a, b});
       },
       false},
      {"an answer naming an answer",
       [](json& s) {
         // Here kB is in the list, and the pass after the message checks finds that it is an
         // ASSISTANT.
         s = folder(s);
         json a = message(kA, "ASSISTANT"), b = message(kB, "ASSISTANT");
         a["requestMessageId"] = kB;
         s["messages"] = json::array({a, b});
       },
       false},
      {"a folder's cancelled answer without reason",
       [](json& s) {
         // message() leaves stopReason null, which a cancelled folder answer may not have.
         s = folder(s);
         s["messages"] = json::array({message(kA, "ASSISTANT", "CANCELED")});
       },
       false},
      {"a folder's visible answer stopped by the user",
       [](json& s) {
         s = folder(s);
         json m = message(kA, "ASSISTANT");
         m["stopReason"] = "USER_STOP";
         s["messages"] = json::array({m});
       },
       false},
      {"a note's visible answer stopped by the user",
       [](json& s) {
         // The same message as in the folder row above passes here, because a note chat accepts
         // USER_STOP whatever the message's state.
         json m = message(kA, "ASSISTANT");
         m["stopReason"] = "USER_STOP";
         s["messages"] = json::array({m});
       },
       true},
      {"a body of 100001 scalars",
       [](json& s) {
         // One character over the limit for a body, yet far below the limit for the whole state.
         json m = message(kA, "ASSISTANT");
         m["body"] = std::string(100001, 'a');
         s["messages"] = json::array({m});
       },
       false},
      {"a null body",
       [](json& s) {
         json m = message(kA, "ASSISTANT");
         m["body"] = nullptr;
         s["messages"] = json::array({m});
       },
       true},
      {"the same message twice",
       [](json& s) {
         s["messages"] = json::array({message(kA, "USER"), message(kA, "USER")});
       },
       false},
      {"an upper-case message id",
       [](json& s) {
         // The id ends in an upper-case A, while the id check wants the lower-case form.
         s["messages"] = json::array({message("00000000-0000-4000-8000-00000000000A", "USER")});
       },
       false},
      {"a rewrite shown without its fields",
       [](json& s) {
         s["noteRewrite"] = {{"phase", "PROPOSED"}};
       },
       false},
      {"a rewrite proposed",
       [](json& s) {
         s["noteRewrite"] = {{"phase", "PROPOSED"},
                             {"operationId", "00000000-0000-4000-8000-00000000000a"},
                             {"intentId", "00000000-0000-4000-8000-00000000000b"},
                             {"candidateId", "00000000-0000-4000-8000-00000000000c"},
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
                             {"errorStage", nullptr},
                             {"reviewOpen", true}};
       },
       true},
      {"a hidden rewrite with a second key",
       [](json& s) {
         s["noteRewrite"] = {{"phase", "HIDDEN"}, {"canApply", false}};
       },
       false},
      {"over 2 MiB",
       [](json& s) {
         // 22 * 100000 = 2200000 characters, over the 2097152 bytes allowed, while the message
         // count and the single bodies stay within their own bounds.
         for (int i = 0; i < 22; ++i) {
           char id[40];
           std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
           json m = message(id, "ASSISTANT");
           m["body"] = std::string(100000, 'a');
           s["messages"].push_back(m);
         }
       },
       false},
  };
  for (const auto& c : cases) {
    // A fresh state per row keeps one row's changes out of the next.
    json s = state();
    c.change(s);
    bool passes = true;
    try {
      // An exception of another type is not caught below and fails the whole test.
      validateChatState(s);
    } catch (const BridgeFailure& failure) {
      passes = false;
      EXPECT_EQ(failure.kind(), BridgeFailure::Kind::badFrame);
    }
    // EXPECT, unlike ASSERT, lets the remaining rows run after a mismatch.
    EXPECT_EQ(passes, c.passes) << c.name;
  }
}

TEST(ChatStateValidation, ReadsTheScopeOfAState) {
  EXPECT_EQ(chatScopeContext(state()), (std::pair<std::string, std::int64_t>{"NOTE", 1}));
  json home = state();
  home["scopeKind"] = "WORKSPACE";
  EXPECT_EQ(chatScopeContext(home).first, "WORKSPACE");
  json wrong = state();
  // MINE needs scopeKind MINE, but state() says MEETINGS, so this throws although a count of 0 is
  // right for MINE.
  wrong["scopeContext"] = {{"kind", "MINE"}, {"count", 0}};
  EXPECT_THROW(chatScopeContext(wrong), BridgeFailure);
}

}  // namespace chat_state_validation_test
}  // namespace norvale
