/*
 * Checks what StrictJSON::parse refuses and what it returns for a text it accepts. The refusal
 * cases go through one helper that turns the thrown BridgeFailure into its kind, so each is a
 * single comparison; the accepting case calls parse directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json/BridgeFailure.h"
#include "base/json/StrictJSON.h"

namespace norvale {
namespace {

using json = nlohmann::json;

BridgeFailure::Kind refusal(std::string_view text, std::size_t limit) {
  try {
    StrictJSON::parse(text, limit);
  } catch (const BridgeFailure& failure) {
    return failure.kind();
  }
  ADD_FAILURE() << "accepted " << text;
  // A kind no case here expects, so the caller's comparison fails too.
  return BridgeFailure::Kind::rateLimit;
}

TEST(StrictJSON, RefusalsOfTheStrictScanAreBadFrames) {
  EXPECT_EQ(refusal("", 10), BridgeFailure::Kind::badFrame);
  // Five bytes against a limit of 4; the last test passes with a limit equal to the size.
  EXPECT_EQ(refusal("[1,2]", 4), BridgeFailure::Kind::badFrame);
  EXPECT_EQ(refusal("{\"a\":1,\"a\":2}", 100), BridgeFailure::Kind::badFrame);
  EXPECT_EQ(refusal("\"\xff\"", 100), BridgeFailure::Kind::badFrame);
  EXPECT_EQ(refusal("{} {}", 100), BridgeFailure::Kind::badFrame);
}

TEST(StrictJSON, TextsThatAreNotJSONAreBadFramesToo) {
  using namespace std::string_literals;
  EXPECT_EQ(refusal("[01]", 100), BridgeFailure::Kind::badFrame);
  EXPECT_EQ(refusal("\"\\ud800\"", 100), BridgeFailure::Kind::badFrame);
  EXPECT_EQ(refusal("1e999", 100), BridgeFailure::Kind::badFrame);
  EXPECT_EQ(refusal("tru", 100), BridgeFailure::Kind::badFrame);
  // The s suffix keeps the bytes after the NUL. A plain literal would end at "1", which is valid
  // JSON.
  EXPECT_EQ(refusal("1\0{\"admin\":true}"s, 100), BridgeFailure::Kind::badFrame);
}

TEST(StrictJSON, ReturnsTheValueForBytesInEitherForm) {
  const std::string text = R"({"protocol_version":1,"seq":2,"payload":{}})";
  json expected = {{"protocol_version", 1u}, {"seq", 2u}, {"payload", json::object()}};
  EXPECT_EQ(StrictJSON::parse(text, text.size()), expected);
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(StrictJSON::parse(std::span<const std::uint8_t>(bytes), bytes.size()), expected);
}

}  // namespace
}  // namespace norvale
