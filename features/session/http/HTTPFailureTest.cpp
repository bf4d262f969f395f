/*
 * Pins down which parts of a refused reply HTTPFailure keeps, how it words them for the user, and
 * how it reads a reply body within a size limit. The table tests build failures directly or
 * through fromBody and compare the code, request id and parser details that survive. The
 * boundedErrorBody tests run that coroutine on a ManualExecutor and feed it from a ScriptedBody
 * through reader and nextChunk, so a test controls chunk sizes and errors. The test and the reader
 * share the ScriptedBody, which lets the read count be inspected once the task has finished.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>

#include "base/async/CancellationError.h"
#include "base/async/Sleep.h"
#include "base/async/TaskTesting.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using Details = HTTPFailure::DocumentParserDetails;

constexpr const char* kLowerID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kUpperID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

TEST(HTTPFailure, KeepsOnlySanitisedFields) {
  struct Case {
    const char* name;
    HTTPFailure failure;
    std::optional<std::string> code;
    std::optional<std::string> requestID;
    bool keepsDetails;
  };
  // Accepted under 503 with DOCUMENT_PARSER_UNAVAILABLE. The rows that drop details each break one
  // condition: the status, the code, the number of keys, the operation, the stage or a key's name.
  // Details are dropped as a whole, while the code stays.
  const Details parserDetails{{"operation", "EXTRACT"}, {"stage", "CONNECT"}};
  const Case cases[] = {
      {"known code and id", HTTPFailure(409, "VERSION_CONFLICT", kLowerID), "VERSION_CONFLICT",
       kLowerID, false},
      {"code added after the first list", HTTPFailure(429, "RATE_LIMITED"), "RATE_LIMITED",
       std::nullopt, false},
      {"unknown code dropped", HTTPFailure(409, "SOMETHING_ELSE"), std::nullopt, std::nullopt,
       false},
      {"code compared case-sensitively", HTTPFailure(409, "version_conflict"), std::nullopt,
       std::nullopt, false},
      {"upper-case id stored lower-case", HTTPFailure(500, std::nullopt, kUpperID), std::nullopt,
       kLowerID, false},
      {"id without hyphens dropped",
       HTTPFailure(500, std::nullopt, "0f8fad5bd9cb469fa16570867728950e"), std::nullopt,
       std::nullopt, false},
      {"id in braces dropped",
       HTTPFailure(500, std::nullopt, "{0f8fad5b-d9cb-469f-a165-70867728950e}"), std::nullopt,
       std::nullopt, false},
      {"parser details kept under 503",
       HTTPFailure(503, "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt, parserDetails),
       "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt, true},
      {"parser details dropped under 500",
       HTTPFailure(500, "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt, parserDetails),
       "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt, false},
      {"parser details dropped for another code",
       HTTPFailure(503, "DATABASE_UNAVAILABLE", std::nullopt, parserDetails),
       "DATABASE_UNAVAILABLE", std::nullopt, false},
      {"parser details with a third key dropped",
       HTTPFailure(503, "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt,
                   Details{{"operation", "EXTRACT"}, {"stage", "CONNECT"}, {"x", "y"}}),
       "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt, false},
      {"parser details with an unknown operation dropped",
       HTTPFailure(503, "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt,
                   Details{{"operation", "PRINT"}, {"stage", "CONNECT"}}),
       "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt, false},
      {"parser details with an unknown stage dropped",
       HTTPFailure(503, "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt,
                   Details{{"operation", "SETUP"}, {"stage", "connect"}}),
       "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt, false},
      {"parser details missing a key dropped",
       HTTPFailure(503, "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt,
                   Details{{"operation", "SETUP"}, {"other", "CONNECT"}}),
       "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.failure.safeCode(), c.code);
    EXPECT_EQ(c.failure.requestID(), c.requestID);
    EXPECT_EQ(c.failure.documentParserDetails().has_value(), c.keepsDetails);
  }
}

// Keeps nullopt apart from 0: nullopt means that the pointer is empty or carries some other error,
// while 0 is the status of a real HTTPFailure built with 0.
TEST(HTTPFailure, StatusOfACarriedFailureIsTheRefusalsStatusAlone) {
  const std::exception_ptr refusal = std::make_exception_ptr(HTTPFailure(409, "VERSION_CONFLICT"));
  const std::exception_ptr invalidReply = std::make_exception_ptr(HTTPFailure(0));
  const std::exception_ptr transport =
      std::make_exception_ptr(TransportError(TransportErrorKind::timedOut, "slow"));
  const std::exception_ptr cancelled = std::make_exception_ptr(CancellationError());
  EXPECT_EQ(HTTPFailure::statusOf(refusal), 409);
  EXPECT_EQ(HTTPFailure::statusOf(invalidReply), 0);
  EXPECT_EQ(HTTPFailure::statusOf(transport), std::nullopt);
  EXPECT_EQ(HTTPFailure::statusOf(cancelled), std::nullopt);
  EXPECT_EQ(HTTPFailure::statusOf(std::exception_ptr()), std::nullopt);
}

TEST(HTTPFailure, IsDeniedOnlyForRefusedOrGoneRecords) {
  for (std::int64_t status : {401, 403, 404, 410}) {
    EXPECT_TRUE(HTTPFailure::isDenied(std::make_exception_ptr(HTTPFailure(status)))) << status;
  }
  // 402 lies among the denied statuses and 405 just after 404, so a range check from 401 to 404
  // would fail here. 409 shows that a refusal is not in itself a denial.
  for (std::int64_t status : {0, 400, 402, 405, 409, 500}) {
    EXPECT_FALSE(HTTPFailure::isDenied(std::make_exception_ptr(HTTPFailure(status)))) << status;
  }
  EXPECT_FALSE(HTTPFailure::isDenied(std::make_exception_ptr(std::runtime_error("transport"))));
  EXPECT_FALSE(HTTPFailure::isDenied(nullptr));
}

TEST(HTTPFailure, TellsWhetherACodeIsSafe) {
  // Several false rows are near misses of CONCURRENT_CHANGE, so nothing but an exact comparison
  // over the full length passes. The last row states the length 18 because the word has 17
  // characters and the 18th is a NUL, which a comparison of C strings would overlook.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"CONCURRENT_CHANGE", true},
      {"VERSION_CONFLICT", true},
      {"PALETTE_SCOPE_TOO_LARGE", true},
      {"PALETTE_BUSY", true},
      {"CONTAINER_PREVIEW_EXPIRED", true},
      {"FOLDER_OBJECT_PURGE_UNAVAILABLE", true},
      {"FOLDER_OBJECT_IDENTITY_UNVERIFIED", true},
      {"FOLDER_DEPENDENCY_UNAVAILABLE", true},
      {"DOCUMENT_PARSER_UNAVAILABLE", true},
      {"FOLDER_VERSION_CONFLICT", true},
      {"", false},
      {"SOMETHING_ELSE", false},
      {"concurrent_change", false},
      {"CONCURRENT_CHANGE ", false},
      {" CONCURRENT_CHANGE", false},
      {"CONCURRENT_CHANG", false},
      {std::string("CONCURRENT_CHANGE\0", 18), false},
  };
  for (const auto& [code, safe] : cases) {
    SCOPED_TRACE(testing::PrintToString(code));
    EXPECT_EQ(HTTPFailure::isSafeCode(code), safe);
    // The failure keeps exactly the codes the check calls safe.
    EXPECT_EQ(HTTPFailure(400, code).safeCode().has_value(), safe);
  }
}

// The parts are joined by " / " inside one pair of full-width brackets, and with no part left the
// suffix is empty. The status counts only from 100 to 599: 99 gives nothing and 100 gives （HTTP
// 100）, while 600 with an id shows the id alone.
TEST(HTTPFailure, SuffixNamesCodeStatusAndRequestID) {
  struct Case {
    HTTPFailure failure;
    std::string suffix;
  };
  const Case cases[] = {
      {HTTPFailure(409, "VERSION_CONFLICT", kLowerID),
       std::string("（確認コード: VERSION_CONFLICT / HTTP 409 / request_id: ") + kLowerID + "）"},
      {HTTPFailure(409, "NOT_A_SAFE_CODE"), "（HTTP 409）"},
      {HTTPFailure(503), "（HTTP 503）"},
      {HTTPFailure(0), ""},
      {HTTPFailure(0, "CONCURRENT_CHANGE"), "（確認コード: CONCURRENT_CHANGE）"},
      {HTTPFailure(99), ""},
      {HTTPFailure(100), "（HTTP 100）"},
      {HTTPFailure(599), "（HTTP 599）"},
      {HTTPFailure(600, std::nullopt, kLowerID), std::string("（request_id: ") + kLowerID + "）"},
      {HTTPFailure(-1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure.what());
    EXPECT_EQ(c.failure.safePresentationSuffix(), c.suffix);
  }
}

// A message needs both status 503 and the code DOCUMENT_PARSER_UNAVAILABLE; with either one
// different the result is nullopt. Details affect only the wording, so a failure without them
// still gets a sentence.
TEST(HTTPFailure, DocumentParserMessageUsesDetailsOrDefaults) {
  EXPECT_EQ(HTTPFailure(503, "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt,
                        Details{{"operation", "VALIDATE_NOTE_IMAGE"}, {"stage", "SETTLEMENT"}})
                .documentParserMessage(),
            "画像の検証の終了を確認できませんでした。今回の内容は公開していません。"
            "時間をおいて状態を確認してください。");
  const std::string defaults =
      "ファイル処理の準備を完了できませんでした。時間をおいて同じ操作の結果を確認し、"
      "解消しなければ管理者へ連絡してください。";
  EXPECT_EQ(HTTPFailure(503, "DOCUMENT_PARSER_UNAVAILABLE").documentParserMessage(), defaults);
  // Dropped details fall back to the defaults.
  EXPECT_EQ(HTTPFailure(503, "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt,
                        Details{{"operation", "SETUP"}, {"stage", "CONNECT"}, {"x", "y"}})
                .documentParserMessage(),
            defaults);
  EXPECT_EQ(HTTPFailure(500, "DOCUMENT_PARSER_UNAVAILABLE").documentParserMessage(), std::nullopt);
  EXPECT_EQ(HTTPFailure(503, "DATABASE_UNAVAILABLE").documentParserMessage(), std::nullopt);
}

// A bad field and a bad body are treated differently. A numeric request_id is dropped by itself
// and leaves the code in place, whereas an array, a duplicate key, an empty body or one over 1024
// bytes yields no fields at all. The status passed in is kept in every row.
TEST(HTTPFailure, FromBodyReadsOnlyTypedSafeFields) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> code;
    std::optional<std::string> requestID;
    bool keepsDetails;
  };
  // A std::string, because + can join a raw literal to a string but not to a const char*.
  const std::string validID = kLowerID;
  // The oversize row measures 34 + 1000 + 2 = 1036 bytes. It is valid JSON with a safe code, so
  // its length alone is the reason it yields nothing.
  const Case cases[] = {
      {"code, id and free text",
       R"({"code":"VERSION_CONFLICT","request_id":")" + validID + R"(","message":"free text"})",
       "VERSION_CONFLICT", kLowerID, false},
      {"array body", R"(["VERSION_CONFLICT"])", std::nullopt, std::nullopt, false},
      {"numeric code", R"({"code":409})", std::nullopt, std::nullopt, false},
      {"numeric request id", R"({"code":"VERSION_CONFLICT","request_id":5})", "VERSION_CONFLICT",
       std::nullopt, false},
      {"not strict JSON (duplicate key)", R"({"code":"VERSION_CONFLICT","code":"EDIT_CONFLICT"})",
       std::nullopt, std::nullopt, false},
      {"empty body", "", std::nullopt, std::nullopt, false},
      {"over 1024 bytes",
       R"({"code":"VERSION_CONFLICT","pad":")" + std::string(1000, 'x') + R"("})", std::nullopt,
       std::nullopt, false},
      {"details with a non-string value",
       R"({"code":"DOCUMENT_PARSER_UNAVAILABLE","details":{"operation":"SETUP","stage":1}})",
       "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt, false},
      {"details as strings",
       R"({"code":"DOCUMENT_PARSER_UNAVAILABLE","details":{"operation":"SETUP","stage":"IDENTITY"}})",
       "DOCUMENT_PARSER_UNAVAILABLE", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Details are dropped under a status such as 500, so all rows use 503 and a row without
    // details fails for its own reason.
    HTTPFailure failure = HTTPFailure::fromBody(503, c.body);
    EXPECT_EQ(failure.status(), 503);
    EXPECT_EQ(failure.safeCode(), c.code);
    EXPECT_EQ(failure.requestID(), c.requestID);
    EXPECT_EQ(failure.documentParserDetails().has_value(), c.keepsDetails);
  }
}

// A scripted reply body: chunks handed out one by one, then the end or an
// error; counts how often it was asked.
struct ScriptedBody {
  std::deque<std::string> chunks;
  // Null means a normal end. An error set here is thrown only after the last chunk, so a body can
  // deliver valid bytes first and fail afterwards.
  std::exception_ptr errorAtEnd;
  int reads = 0;
};

// The pointer is taken by value so that the coroutine frame owns a share of the body. A reference
// would point into the lambda made by reader, which may be gone by the time the coroutine resumes
// after yieldNow.
Task<std::optional<std::string>> nextChunk(std::shared_ptr<ScriptedBody> body) {
  ++body->reads;
  co_await yieldNow();  // a real transport suspends between chunks
  if (!body->chunks.empty()) {
    std::string chunk = std::move(body->chunks.front());
    body->chunks.pop_front();
    co_return chunk;
  }
  if (body->errorAtEnd) std::rethrow_exception(body->errorAtEnd);
  co_return std::nullopt;
}

HTTPFailure::NextChunk reader(std::shared_ptr<ScriptedBody> body) {
  return [body] { return nextChunk(body); };
}

// Trailing spaces change the length of the JSON but not its meaning. size must be at least
// json.size(), since the subtraction is unsigned and would otherwise wrap to a huge count.
std::string padTo(std::string json, std::size_t size) {
  json.append(size - json.size(), ' ');
  return json;
}

TEST(HTTPFailure, BoundedErrorBodyReducesToSafeKeys) {
  ManualExecutor executor;
  auto body = std::make_shared<ScriptedBody>();
  const std::string full = padTo(std::string(R"({"message":"a/b","request_id":")") + kUpperID +
                                     R"(","code":"VERSION_CONFLICT"})",
                                 1024);
  // Chunks of 100 and 924 bytes add up to exactly 1024, the largest size accepted; one byte more
  // gives an empty result in BoundedErrorBodyGivesEmptyBytes.
  body->chunks = {full.substr(0, 100), full.substr(100)};
  std::string reduced =
      runTaskForTesting(executor, HTTPFailure::boundedErrorBody(reader(body), 409, -1));
  EXPECT_EQ(reduced,
            std::string(R"({"code":"VERSION_CONFLICT","request_id":")") + kLowerID + R"("})");
  // Reading the reduced body again gives the same failure.
  HTTPFailure again = HTTPFailure::fromBody(409, reduced);
  EXPECT_EQ(again.safeCode(), "VERSION_CONFLICT");
  EXPECT_EQ(again.requestID(), kLowerID);
}

// The reply puts details before code and stage before operation, and the expected text has both
// pairs in alphabetical order, so the result does not depend on the order the service chose.
TEST(HTTPFailure, BoundedErrorBodyKeepsParserDetailsSorted) {
  ManualExecutor executor;
  auto body = std::make_shared<ScriptedBody>();
  body->chunks = {
      R"({"details":{"stage":"CONNECT","operation":"EXTRACT"},"code":"DOCUMENT_PARSER_UNAVAILABLE"})"};
  EXPECT_EQ(
      runTaskForTesting(executor, HTTPFailure::boundedErrorBody(reader(body), 503, -1)),
      R"({"code":"DOCUMENT_PARSER_UNAVAILABLE","details":{"operation":"EXTRACT","stage":"CONNECT"}})");
}

TEST(HTTPFailure, BoundedErrorBodyGivesEmptyBytes) {
  struct Case {
    const char* name;
    std::deque<std::string> chunks;
    std::int64_t expectedLength;
    std::exception_ptr errorAtEnd;
    int maximumReads;  // -1: any
  };
  // Reduces to a non-empty body when read normally, so in the rows that use it the empty result
  // comes from the length or the error, not from the content.
  const std::string code = R"({"code":"VERSION_CONFLICT"})";
  const std::string over = padTo(code, 1025);
  // The read counts show how early reading stops. An announced length of 1025 gives 0 reads,
  // pieces of 1024 and 1 bytes stop at the second without asking for the end, and a single piece
  // of 1025 stops after 1.
  const Case cases[] = {
      {"announced longer than 1024, nothing read", {code}, 1025, nullptr, 0},
      {"1025 bytes arriving", {over.substr(0, 1024), over.substr(1024)}, -1, nullptr, 2},
      {"1025 bytes in one piece", {over}, -1, nullptr, 1},
      {"no safe field", {R"({"code":"UNKNOWN","message":"x"})"}, -1, nullptr, -1},
      {"not JSON", {"<html>"}, -1, nullptr, -1},
      {"empty body", {}, 0, nullptr, -1},
      {"read failed",
       {code},
       -1,
       std::make_exception_ptr(TransportError(TransportErrorKind::networkConnectionLost)),
       -1},
      {"any other error", {code}, -1, std::make_exception_ptr(std::runtime_error("x")), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor executor;
    auto body = std::make_shared<ScriptedBody>();
    body->chunks = c.chunks;
    body->errorAtEnd = c.errorAtEnd;
    EXPECT_EQ(runTaskForTesting(executor,
                                HTTPFailure::boundedErrorBody(reader(body), 409, c.expectedLength)),
              "");
    if (c.maximumReads >= 0) {
      EXPECT_EQ(body->reads, c.maximumReads);
    }
  }
}

// Cancellation comes in two forms, a CancellationError and a TransportError of kind cancelled, and
// both must reach the caller. A TransportError of kind networkConnectionLost becomes an empty body
// instead, so the kind decides and not the type.
TEST(HTTPFailure, BoundedErrorBodyPassesCancellationOn) {
  {
    ManualExecutor executor;
    auto body = std::make_shared<ScriptedBody>();
    body->errorAtEnd = std::make_exception_ptr(CancellationError());
    EXPECT_THROW(runTaskForTesting(executor, HTTPFailure::boundedErrorBody(reader(body), 409, -1)),
                 CancellationError);
  }
  {
    ManualExecutor executor;
    auto body = std::make_shared<ScriptedBody>();
    body->errorAtEnd = std::make_exception_ptr(TransportError(TransportErrorKind::cancelled));
    // EXPECT_THROW would check the type alone, and the kind matters here too.
    try {
      runTaskForTesting(executor, HTTPFailure::boundedErrorBody(reader(body), 409, -1));
      ADD_FAILURE() << "a cancelled read must not give a body";
    } catch (const TransportError& error) {
      EXPECT_EQ(error.kind(), TransportErrorKind::cancelled);
    }
  }
}

}  // namespace
}  // namespace norvale
