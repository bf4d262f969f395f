/*
 * Checks the decoder by taking a small valid answer, changing it and decoding the result. The
 * table tests state for each case whether the message is accepted, and put the case's name into
 * the failure text. The other tests compare the finished records, above all the numbering and
 * labels of citations and what a hidden message still shows. The last test hands already decoded
 * records to the pairing check.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/chat/rules/ChatMessageDecoder.h"
#include "features/session/failures/FolderFilesFailure.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace chat_message_decoder_test {

using json = nlohmann::json;

// Canonical lower-case ids that differ from each other, so an expected record shows which entry
// was kept.
constexpr char kID[] = "00000000-0000-4000-8000-000000000001";
constexpr char kOther[] = "00000000-0000-4000-8000-000000000002";
constexpr char kCitation[] = "00000000-0000-4000-8000-0000000000c1";

// A whole citation that cases then damage in one place. Its excerpt is 5 characters long, matching
// the span from 0 to 5.
json documentCitation() {
  return {{"id", kCitation},       {"kind", "FOLDER_DOCUMENT"},
          {"document_id", kOther}, {"revision", 2},
          {"generation", 1},       {"locator", {{"page", 3}, {"char_start", 0}, {"char_end", 5}}},
          {"state", "AVAILABLE"},  {"excerpt", "資料の抜粋"}};
}

// A whole proposal; cases break it by setting its state to NEW.
json rewriteIntent() {
  return {{"id", "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a80"},
          {"version", 1},
          {"meeting_id", "00000000-0000-4000-8000-00000000000a"},
          {"kind", "RAW"},
          {"request_message_id", kOther},
          {"chat_job_id", "00000000-0000-4000-8000-0000000000d1"},
          {"state", "AVAILABLE"},
          {"expires_at", "2026-12-18T09:05:00Z"},
          {"remaining_ms", 300000},
          {"rewrite_job_id", nullptr}};
}

// Accepted as it stands in folder chats and elsewhere. It has no attachments key, no request id
// and no stop reason, so a case adds just what it is about.
json raw() {
  return {{"id", kID},          {"role", "ASSISTANT"},
          {"state", "VISIBLE"}, {"content_revision", 1},
          {"body", "回答"},     {"citations", json::array()}};
}

// Counts units, not bytes. "あ" takes 3 bytes in UTF-8, so the accepted body of 100000 is 300000
// bytes long, which shows that the limit counts characters.
std::string repeat(const std::string& unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

struct DecodeCase {
  const char* name;
  std::function<void(json&)> change;
  bool folder;
  bool accepted;
};

TEST(ChatMessageDecoder, AcceptsAndRefusesMessagesByTheirRules) {
  // Has no kind, so it takes the path of ordinary citations.
  const json available = {{"id", kCitation}, {"state", "AVAILABLE"}};
  const std::vector<DecodeCase> cases = {
      {"plain answer", [](json&) {}, false, true},
      {"pending with null body",
       [](json& m) {
         // The counterpart of the missing body below: null passes because the key is still there.
         m["state"] = "PENDING";
         m["body"] = nullptr;
       },
       false, true},
      {"missing body", [](json& m) { m.erase("body"); }, false, false},
      {"body of 100000 scalars", [](json& m) { m["body"] = repeat("あ", 100000); }, false, true},
      {"body of 100001 scalars", [](json& m) { m["body"] = repeat("a", 100001); }, false, false},
      {"unknown role", [](json& m) { m["role"] = "SYSTEM"; }, false, false},
      {"unknown state", [](json& m) { m["state"] = "DONE"; }, false, false},
      {"revision 0", [](json& m) { m["content_revision"] = 0; }, false, false},
      {"revision true", [](json& m) { m["content_revision"] = true; }, false, false},
      {"upper-case id", [](json& m) { m["id"] = "00000000-0000-4000-8000-00000000000A"; }, false,
       false},
      {"1000 citations",
       [&](json& m) {
         // Exactly at the limit; the next case is one above it.
         m["citations"] = json::array();
         for (int i = 0; i < 1000; ++i) m["citations"].push_back(available);
       },
       false, true},
      {"1001 citations",
       [&](json& m) {
         m["citations"] = json::array();
         for (int i = 0; i < 1001; ++i) m["citations"].push_back(available);
       },
       false, false},
      {"citation without a UUID",
       [](json& m) {
         m["citations"] = {{{"id", "x"}}};
       },
       false, false},
      {"folder-document citation",
       [](json& m) { m["citations"] = json::array({documentCitation()}); }, true, true},
      {"folder-document citation without its locator",
       [](json& m) {
         // json::array keeps this a list of one. Braces around a single JSON value may be taken as
         // a copy of that value instead.
         m["citations"] = json::array({documentCitation()});
         m["citations"][0].erase("locator");
       },
       true, false},
      {"hidden message with a malformed folder-document citation",
       [](json& m) {
         // None of these citations would be shown, yet the message is refused, because a document
         // citation is read before hiding is considered.
         m["state"] = "FAILED";
         m["citations"] = json::array({documentCitation()});
         m["citations"][0]["state"] = "GONE";
       },
       true, false},
      {"attachments null", [](json& m) { m["attachments"] = nullptr; }, false, false},
      {"21 attachments",
       [](json& m) {
         // The key does not exist yet; push_back turns the null it creates into an array. 21
         // entries are one more than allowed.
         for (int i = 0; i < 21; ++i)
           m["attachments"].push_back(
               {{"id", kOther}, {"name", "a.png"}, {"media_type", "image/png"}});
       },
       false, false},
      {"GIF attachment",
       [](json& m) {
         // Id and name are valid, so only the media type can be the reason for the refusal.
         m["attachments"] = {{{"id", kOther}, {"name", "a.gif"}, {"media_type", "image/gif"}}};
       },
       false, false},
      {"attachment name of 201 scalars",
       [](json& m) {
         m["attachments"] = {
             {{"id", kOther}, {"name", repeat("名", 201)}, {"media_type", "text/plain"}}};
       },
       false, false},
      {"empty attachment name",
       [](json& m) {
         m["attachments"] = {{{"id", kOther}, {"name", ""}, {"media_type", "text/plain"}}};
       },
       false, false},
      {"folder: cancelled answer without stop reason", [](json& m) { m["state"] = "CANCELED"; },
       true, false},
      {"folder: cancelled answer with scope change",
       [](json& m) {
         // The same canceled answer as in the case before, now with one of the three accepted
         // reasons.
         m["state"] = "CANCELED";
         m["stop_reason"] = "SCOPE_CHANGED";
       },
       true, true},
      {"folder: cancelled question with stop reason",
       [](json& m) {
         // The reason itself is valid, but in a folder chat only an answer may carry one.
         m["role"] = "USER";
         m["state"] = "CANCELED";
         m["stop_reason"] = "USER_STOP";
       },
       true, false},
      {"folder: visible answer with stop reason", [](json& m) { m["stop_reason"] = "USER_STOP"; },
       true, false},
      {"folder: notice without request",
       [](json& m) { m["folder_context_notice"] = "FOLDER_MEMBERSHIP_CHANGED"; }, true, false},
      {"folder: question with request",
       [](json& m) {
         // Only an answer may name a request, so a valid id is refused on a question.
         m["role"] = "USER";
         m["request_message_id"] = kOther;
       },
       true, false},
      {"folder: answer naming itself", [](json& m) { m["request_message_id"] = kID; }, true, false},
      {"folder: answer naming its question", [](json& m) { m["request_message_id"] = kOther; },
       true, true},
  };
  for (const auto& c : cases) {
    // A fresh message for each case, so no change carries over to the next.
    json message = raw();
    c.change(message);
    bool accepted = true;
    try {
      ChatMessageDecoder::message(message, c.folder, false);
    } catch (const HTTPFailure& failure) {
      // The decoder's own checks end here with status 0. A malformed document citation throws the
      // other type below, and an exception of any third type fails the test.
      accepted = false;
      EXPECT_EQ(failure.status(), 0) << c.name;
    } catch (const FolderFilesFailure& failure) {
      accepted = false;
      EXPECT_EQ(failure.kind(), FolderFilesFailure::Kind::invalidResponse) << c.name;
    }
    EXPECT_EQ(accepted, c.accepted) << c.name;
  }
}

TEST(ChatMessageDecoder, NumbersCitationsByPositionAndBlanksHiddenMessages) {
  json message = raw();
  // The first citation is dropped because it is PENDING but still uses up number 1, so the one
  // that remains is labelled 2.
  message["citations"] = {{{"id", kOther}, {"state", "PENDING"}},
                          {{"id", kCitation}, {"state", "AVAILABLE"}}};
  message["attachments"] = {
      {{"id", kOther}, {"name", "図.png"}, {"media_type", "image/png"}},
      {{"id", kCitation}, {"name", "a.pdf"}, {"media_type", "application/pdf"}}};
  const json record = ChatMessageDecoder::message(message, false, false);
  // Compares the whole list, so a surplus entry or key would fail as well. The order of keys
  // within an object does not matter.
  EXPECT_EQ(record["citations"],
            json::parse(R"([{"id":")" + std::string(kCitation) + R"(","label":"参照元 2"}])"));
  EXPECT_EQ(record["attachments"][0]["kind"], "IMAGE");
  EXPECT_EQ(record["attachments"][1]["kind"], "FILE");
  EXPECT_EQ(record["body"], "回答");

  // The same message with only its state changed, so the missing content is due to the state
  // alone.
  message["state"] = "FAILED";
  const json hidden = ChatMessageDecoder::message(message, false, false);
  EXPECT_TRUE(hidden["body"].is_null());
  EXPECT_TRUE(hidden["citations"].empty());
  EXPECT_TRUE(hidden["attachments"].empty());

  json question = raw();
  question["role"] = "USER";
  question["state"] = "CANCELED";
  // The raw message has no stop reason; outside folder chats the decoder fills it in for a
  // question too.
  EXPECT_EQ(ChatMessageDecoder::message(question, false, false)["stopReason"], "USER_STOP");
}

// A folder document's citation is labelled as that document's (with the
// page it quotes), numbered by its place like any other.
TEST(ChatMessageDecoder, LabelsAFolderDocumentsCitationAsTheDocuments) {
  json message = raw();
  json stale = documentCitation();
  stale["id"] = kOther;
  stale["state"] = "STALE";
  stale["locator"]["page"] = nullptr;
  // Three places, of which the second is dropped as PENDING. The first label therefore ends in 1,
  // after its page 3, and the stale citation ends in 3 and names no page.
  message["citations"] = {documentCitation(), {{"id", kID}, {"state", "PENDING"}}, stale};
  const json record = ChatMessageDecoder::message(message, true, false);
  EXPECT_EQ(record["citations"],
            json::parse(R"([{"id":")" + std::string(kCitation) +
                        R"(","label":"資料の参照元 · 3ページ 1"},{"id":")" + kOther +
                        R"(","label":"資料の参照元 · 更新前の版 3"}])"));
  // Documents' citations, too, are left out once the message is hidden.
  message["state"] = "SOURCE_DELETED";
  EXPECT_TRUE(ChatMessageDecoder::message(message, true, false)["citations"].empty());
}

// A visible answer of the note's chat that proposes a rewrite names the
// proposal; the proposal must be whole and needs the answer's text. Where
// rewrites are off, or the message is no visible answer, it is not read.
TEST(ChatMessageDecoder, ReadsARewriteProposalOnlyWhereRewritesAreOn) {
  // accepted with named false means that the message passed and the proposal was not taken up.
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool rewrites;
    bool accepted;
    bool named;
  };
  // Several cases break the proposal on purpose: if the message is still accepted, the proposal
  // was not read at all. With rewrites on, the same damage to a visible answer refuses it.
  const std::vector<Case> cases = {
      {"a proposal", [](json&) {}, true, true, true},
      {"rewrites off", [](json& m) { m["note_rewrite_intent"]["state"] = "NEW"; }, false, true,
       false},
      {"a malformed proposal", [](json& m) { m["note_rewrite_intent"]["state"] = "NEW"; }, true,
       false, false},
      {"no text beside it", [](json& m) { m["body"] = nullptr; }, true, false, false},
      {"not an object", [](json& m) { m["note_rewrite_intent"] = "x"; }, true, true, false},
      {"a pending answer",
       [](json& m) {
         m["state"] = "PENDING";
         m["note_rewrite_intent"]["state"] = "NEW";
       },
       true, true, false},
      {"a question", [](json& m) { m["role"] = "USER"; }, true, true, false},
  };
  for (const Case& c : cases) {
    json message = raw();
    // Added before the change runs, so that a case can damage or replace it.
    message["note_rewrite_intent"] = rewriteIntent();
    c.change(message);
    std::optional<json> record;
    try {
      record = ChatMessageDecoder::message(message, false, c.rewrites);
    } catch (const HTTPFailure& failure) {
      EXPECT_EQ(failure.status(), 0) << c.name;
    }
    EXPECT_EQ(record.has_value(), c.accepted) << c.name;
    // A missing key reads as empty text here, which is what the cases without a named proposal
    // expect.
    if (record)
      EXPECT_EQ(record->value("rewriteIntentId", ""),
                c.named ? "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a80" : "")
          << c.name;
  }
}

TEST(ChatMessageDecoder, PairsQuestionsAndAnswersOfAFolderPage) {
  // These have the decoded shape, with requestMessageId, and not the service's request_message_id.
  const json question = {{"id", kOther}, {"role", "USER"}};
  const json answer = {{"id", kID}, {"role", "ASSISTANT"}, {"requestMessageId", kOther}};
  // The answer stands before its question, so the order on the page does not matter.
  EXPECT_NO_THROW(ChatMessageDecoder::validateLoadedPairs({answer, question}, true));
  // The same answer twice repeats its request id, and the second insert is refused.
  EXPECT_THROW(ChatMessageDecoder::validateLoadedPairs({answer, answer}, true), HTTPFailure);
  // Given its own id and a request id of its own, so neither the rule on repeats nor the one on
  // naming itself applies. What fails is that kID belongs to an answer.
  json pointsAtAnswer = answer;
  pointsAtAnswer["id"] = kCitation;
  pointsAtAnswer["requestMessageId"] = kID;
  EXPECT_THROW(ChatMessageDecoder::validateLoadedPairs({pointsAtAnswer, answer}, true),
               HTTPFailure);
  // The pair refused above passes, since outside folder chats nothing is compared.
  EXPECT_NO_THROW(ChatMessageDecoder::validateLoadedPairs({answer, answer}, false));
}

}  // namespace chat_message_decoder_test
}  // namespace norvale
