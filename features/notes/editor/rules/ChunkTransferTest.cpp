/*
 * Drives ChunkTransfer from begin to finish against a hand-moved clock, so idle times are exact
 * and no test waits. The helpers build payloads that are correct by default, and each table row
 * then spoils one thing and names the failure code it expects. outcome() turns a step's result
 * into text, which lets accepted and refused cases share one table. Rows get a transfer of their
 * own, because an accepted chunk would change what the next row meets.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/crypto/Sha256.h"
#include "base/json/BridgeFailure.h"
#include "features/notes/editor/rules/ChunkTransfer.h"

namespace norvale {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

const std::string kID = "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a80";

// An independent encoder, so the tests do not check the transfer against
// its own Base64 code.
std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte: 7 input bytes need 4 * 3 + 1
  // = 13. The count it returns leaves out the NUL, so the resize drops it.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Size and hash come from the real data, while the chunk count is the caller's, so a test can
// announce more chunks than it sends.
json beginFor(const std::string& data, std::int64_t chunks) {
  return {{"transfer_id", kID},
          {"bytes", data.size()},
          {"chunks", chunks},
          {"sha256", crypto::sha256Hex(data)}};
}

json chunk(std::int64_t index, std::string_view bytes) {
  return {{"transfer_id", kID}, {"index", index}, {"base64", base64(bytes)}};
}

// Takes the text as it stands, for Base64 that the encoder would not produce.
json rawChunk(std::int64_t index, std::string text) {
  return {{"transfer_id", kID}, {"index", index}, {"base64", std::move(text)}};
}

// "BAD_TRANSFER" and the like, or "OK".
std::string outcome(const std::function<void()>& step) {
  try {
    step();
    return "OK";
  } catch (const BridgeFailure& failure) {
    return std::string(failure.code());
  } catch (const json::exception&) {
    // No case expects this value: it makes a JSON library exception that escapes the transfer show
    // up as a mismatch.
    return "READER_ERROR";
  }
}

class ChunkTransferTest : public ::testing::Test {
 protected:
  // Must be declared before clock, which is initialised from it. Time moves only when a test calls
  // advance().
  ManualExecutor executor;
  const Clock& clock = executor.clock();
};

TEST_F(ChunkTransferTest, ReassemblesADocumentSentInPieces) {
  const json document = {{"blocks", json::array({{{"text", "議事録"}}, {{"text", "次回"}}})},
                         {"revision", 3}};
  // The text holds multi-byte characters, so the announced size counts UTF-8 bytes, as does the
  // slicing below.
  const std::string data = document.dump();
  ChunkTransfer transfer(beginFor(data, 3), clock);
  EXPECT_EQ(transfer.id(), kID);
  transfer.append(chunk(0, data.substr(0, 10)));
  // The two pauses add up to 19 seconds, which passes because each accepted chunk restarts the
  // idle period.
  executor.advance(milliseconds(9000));
  transfer.append(chunk(1, data.substr(10, 7)));
  executor.advance(milliseconds(10000));  // exactly the limit still counts as progress
  transfer.append(chunk(2, data.substr(17)));
  EXPECT_EQ(transfer.finish(kID), document);
}

TEST_F(ChunkTransferTest, BeginTable) {
  const json good = beginFor("{}", 1);
  struct Case {
    const char* name;
    std::function<void(json&)> apply;
    const char* expected;
  };
  // Only the constructor runs here. The largest case passes although its size and count do not fit
  // the two-byte document, since these are compared with the received data only in finish().
  const std::vector<Case> cases = {
      {"as built", [](json&) {}, "OK"},
      {"largest",
       [](json& p) {
         p["chunks"] = 512;
         p["bytes"] = 33554432;
       },
       "OK"},
      {"no transfer id", [](json& p) { p.erase("transfer_id"); }, "BAD_TRANSFER"},
      {"transfer id a number", [](json& p) { p["transfer_id"] = 5; }, "BAD_TRANSFER"},
      {"0 chunks", [](json& p) { p["chunks"] = 0; }, "BAD_TRANSFER"},
      {"513 chunks", [](json& p) { p["chunks"] = 513; }, "BAD_TRANSFER"},
      {"0 bytes", [](json& p) { p["bytes"] = 0; }, "BAD_TRANSFER"},
      {"32 MiB + 1", [](json& p) { p["bytes"] = 33554433; }, "BAD_TRANSFER"},
      {"bytes a boolean", [](json& p) { p["bytes"] = true; }, "BAD_TRANSFER"},
      {"no sha256", [](json& p) { p.erase("sha256"); }, "BAD_TRANSFER"},
  };
  for (const Case& c : cases) {
    json payload = good;
    c.apply(payload);
    EXPECT_EQ(outcome([&] { ChunkTransfer transfer(payload, clock); }), c.expected) << c.name;
  }
}

TEST_F(ChunkTransferTest, ChunkTable) {
  // More than 65537 bytes are announced, so the oversized chunk meets the limit per chunk and not
  // the announced total.
  const std::string data(70000, 'x');
  struct Case {
    const char* name;
    json payload;
    const char* expected;
  };
  json otherID = chunk(0, "abc");
  otherID["transfer_id"] = "1c6d3e2f-0a4b-4d9c-b2f3-4e5d6c7b8a91";
  // The malformed texts fail at different checks. The line break makes the length 9, not a
  // multiple of four; "YW==YWJj" has '=' outside the last group; "YWJ=" decodes but does not
  // encode back to itself; the empty text decodes to no bytes.
  const std::vector<Case> cases = {
      {"first chunk", chunk(0, "abc"), "OK"},
      {"largest chunk", chunk(0, std::string(65536, 'x')), "OK"},
      {"another transfer", otherID, "BAD_TRANSFER"},
      {"out of order", chunk(1, "abc"), "BAD_TRANSFER"},
      {"index as text", {{"transfer_id", kID}, {"index", "0"}, {"base64", "YWJj"}}, "BAD_TRANSFER"},
      {"line break", rawChunk(0, "YWJj\nZGVm"), "BAD_TRANSFER"},
      {"padding missing", rawChunk(0, "YWI"), "BAD_TRANSFER"},
      {"excess bits", rawChunk(0, "YWJ="), "BAD_TRANSFER"},
      {"padding in the middle", rawChunk(0, "YW==YWJj"), "BAD_TRANSFER"},
      {"three padding characters", rawChunk(0, "Y==="), "BAD_TRANSFER"},
      {"URL-safe alphabet", rawChunk(0, "-_-_"), "BAD_TRANSFER"},
      {"empty", rawChunk(0, ""), "BAD_TRANSFER"},
      {"65537 bytes", chunk(0, std::string(65537, 'x')), "BAD_TRANSFER"},
  };
  for (const Case& c : cases) {
    ChunkTransfer transfer(beginFor(data, 2), clock);
    EXPECT_EQ(outcome([&] { transfer.append(c.payload); }), c.expected) << c.name;
  }
}

TEST_F(ChunkTransferTest, RefusedChunkLeavesTheTransferAsItWas) {
  const std::string data = R"({"a":1})";
  ChunkTransfer transfer(beginFor(data, 2), clock);
  // The document has 7 bytes, of which this sends 3, so index 1 is due next and 4 bytes remain.
  transfer.append(chunk(0, data.substr(0, 3)));
  EXPECT_EQ(outcome([&] { transfer.append(chunk(0, data.substr(0, 3))); }), "BAD_TRANSFER");
  // The remaining 4 bytes plus "xx" would make 3 + 6 = 9, above the announced 7.
  EXPECT_EQ(outcome([&] { transfer.append(chunk(1, data.substr(3) + "xx")); }), "BAD_TRANSFER")
      << "more bytes than announced";
  // This is accepted only if neither refusal moved the index or added bytes.
  transfer.append(chunk(1, data.substr(3)));
  EXPECT_EQ(outcome([&] { transfer.append(chunk(2, "z")); }), "BAD_TRANSFER")
      << "a chunk past the announced count";
  EXPECT_EQ(transfer.finish(kID), json::parse(data));
}

TEST_F(ChunkTransferTest, TenSecondsWithoutProgressKillTheTransfer) {
  const std::string data = R"({"a":1})";
  {
    // The three blocks let the time run out before the first chunk, between chunks and before
    // finish(). The clock is shared and keeps running, but each transfer starts its idle period
    // when it is made.
    ChunkTransfer transfer(beginFor(data, 2), clock);
    executor.advance(milliseconds(10500));
    EXPECT_EQ(outcome([&] { transfer.append(chunk(0, "{")); }), "BAD_TRANSFER");
  }
  {
    ChunkTransfer transfer(beginFor(data, 2), clock);
    transfer.append(chunk(0, "{"));
    executor.advance(milliseconds(10500));
    EXPECT_EQ(outcome([&] { transfer.append(chunk(1, data.substr(1))); }), "BAD_TRANSFER");
  }
  {
    ChunkTransfer transfer(beginFor(data, 1), clock);
    transfer.append(chunk(0, data));
    executor.advance(milliseconds(10500));
    // All bytes have arrived, yet the idle limit still applies to the closing step.
    EXPECT_EQ(outcome([&] { transfer.finish(kID); }), "BAD_TRANSFER");
  }
}

TEST_F(ChunkTransferTest, FinishTable) {
  const std::string data = R"({"blocks":[]})";
  struct Case {
    const char* name;
    json begin;
    std::vector<std::string> pieces;
    std::string finishID;
    const char* expected;
  };
  json wrongHash = beginFor(data, 1);
  wrongHash["sha256"] = crypto::sha256Hex(std::string_view("other"));
  json upperHash = beginFor(data, 1);
  std::string upper = upperHash["sha256"];
  // The digits stay the same and only the letter case changes, which pins down that the hash is
  // compared as text.
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  upperHash["sha256"] = upper;
  json moreBytes = beginFor(data, 1);
  // Announces 13 + 5 = 18 bytes, so the single chunk is accepted and only finish() sees the
  // shortfall.
  moreBytes["bytes"] = data.size() + 5;
  // The last three rows match in size and hash and so reach the parser. An array parses but is
  // refused as a root with BAD_TRANSFER, while text the strict parser rejects gives BAD_FRAME.
  const std::vector<Case> cases = {
      {"complete", beginFor(data, 1), {data}, kID, "OK"},
      {"another transfer id",
       beginFor(data, 1),
       {data},
       "1c6d3e2f-0a4b-4d9c-b2f3-4e5d6c7b8a91",
       "BAD_TRANSFER"},
      {"fewer chunks than announced", beginFor(data, 2), {data}, kID, "BAD_TRANSFER"},
      {"fewer bytes than announced", moreBytes, {data}, kID, "BAD_TRANSFER"},
      {"wrong sha256", wrongHash, {data}, kID, "BAD_TRANSFER"},
      {"upper-case sha256", upperHash, {data}, kID, "BAD_TRANSFER"},
      {"root is an array", beginFor("[1,2]", 1), {"[1,2]"}, kID, "BAD_TRANSFER"},
      {"duplicate key", beginFor(R"({"a":1,"a":2})", 1), {R"({"a":1,"a":2})"}, kID, "BAD_FRAME"},
      {"not JSON", beginFor("{\"a\":tru}", 1), {"{\"a\":tru}"}, kID, "BAD_FRAME"},
  };
  for (const Case& c : cases) {
    ChunkTransfer transfer(c.begin, clock);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      // Runs outside outcome(), so a piece refused here fails the test instead of passing for the
      // expected refusal at the end.
      transfer.append(chunk(static_cast<std::int64_t>(i), c.pieces[i]));
    }
    EXPECT_EQ(outcome([&] { transfer.finish(c.finishID); }), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace norvale
