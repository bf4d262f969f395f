/*
 * Pins down how StrictJSON::parse reports bad input: some refusals arrive as a BridgeFailure whose
 * kind is checked, others as nlohmann exceptions, and accepted text must give the same value from
 * a string or a byte span.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "strict-json/BridgeFailure.h"
#include "strict-json/StrictJSON.h"

namespace norvale {
namespace {

using json = nlohmann::json;

BridgeFailure::Kind refusal(std::string_view text, std::size_t limit) {
  try {
    StrictJSON::parse(text, limit);
  } catch (const BridgeFailure& failure) {
    return failure.kind();
  }
  // Reached only when parse returns normally; rateLimit then differs from the badFrame the callers
  // expect, so their comparison fails too. Other exception types escape to gtest.
  ADD_FAILURE() << "accepted " << text;
  return BridgeFailure::Kind::rateLimit;
}

TEST(StrictJSON, RefusalsOfTheStrictScanAreBadFrames) {
  EXPECT_EQ(refusal("", 10), BridgeFailure::Kind::badFrame);
  // Five bytes against a limit of 4, so well-formed JSON is refused for size alone.
  EXPECT_EQ(refusal("[1,2]", 4), BridgeFailure::Kind::badFrame);
  EXPECT_EQ(refusal("{\"a\":1,\"a\":2}", 100), BridgeFailure::Kind::badFrame);
  EXPECT_EQ(refusal("\"\xff\"", 100), BridgeFailure::Kind::badFrame);
  EXPECT_EQ(refusal("{} {}", 100), BridgeFailure::Kind::badFrame);
}

TEST(StrictJSON, ReaderErrorsPassThrough) {
  EXPECT_THROW(StrictJSON::parse("[01]", 100), json::parse_error);
  // A high surrogate with no low half after it.
  EXPECT_THROW(StrictJSON::parse("\"\\ud800\"", 100), json::parse_error);
  EXPECT_THROW(StrictJSON::parse("1e999", 100), json::out_of_range);
}

TEST(StrictJSON, ReturnsTheValueForBytesInEitherForm) {
  const std::string text = R"({"protocol_version":1,"seq":2,"payload":{}})";
  json expected = {{"protocol_version", 1u}, {"seq", 2u}, {"payload", json::object()}};
  // The limit is inclusive: text of exactly that many bytes is accepted.
  EXPECT_EQ(StrictJSON::parse(text, text.size()), expected);
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(StrictJSON::parse(std::span<const std::uint8_t>(bytes), bytes.size()), expected);
}

}  // namespace
}  // namespace norvale
