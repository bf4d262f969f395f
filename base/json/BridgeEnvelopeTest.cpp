/*
 * Checks envelope reading from both sides, using command texts from a shared JSON file. One test
 * reads the commands in order, feeding each admitted sequence number into the next read. The other
 * takes one valid envelope, breaks one rule at a time and expects badFrame for each.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/json/BridgeEnvelope.h"
#include "base/json/BridgeFailure.h"
#include "base/json/SameJSON.h"
#include "base/json/StrictJSON.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// The texts the pages' shared poster makes (its test reads this file too):
// what a page sends is what native code reads back.
json envelopeCases() {
  std::ifstream file(NORVALE_SHARED_PAGE_TESTS "/envelope-cases.json");
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(text.str());
}

TEST(BridgeEnvelope, ReadsBackWhatThePagePosts) {
  const json cases = envelopeCases();
  const std::string nonce = cases.at("nonce");
  // Without this, an empty list would let the loop below pass with nothing checked.
  ASSERT_GE(cases.at("commands").size(), 3u) << NORVALE_SHARED_PAGE_TESTS;
  std::int64_t last = 0;
  for (const json& command : cases.at("commands")) {
    const std::string action = command.at("action");
    SCOPED_TRACE(action);
    const BridgeEnvelope envelope = BridgeEnvelope::read(
        StrictJSON::parse(command.at("text").get<std::string>(), 65536), nonce, last);
    // Stricter than the reader, which accepts any larger number: the shared commands must count 1,
    // 2, 3 without gaps.
    EXPECT_EQ(envelope.seq, last + 1);
    EXPECT_EQ(envelope.contextEpoch, command.at("epoch").get<std::int64_t>());
    EXPECT_EQ(envelope.action, action);
    EXPECT_TRUE(sameJSON(envelope.payload, command.at("payload"))) << envelope.payload.dump();
    last = envelope.seq;
  }
}

TEST(BridgeEnvelope, RefusesAnEnvelopeOffItsRules) {
  const json cases = envelopeCases();
  const std::string nonce = cases.at("nonce");
  const json valid = json::parse(cases.at("commands").at(1).at("text").get<std::string>());
  // The unchanged envelope must be admitted first, so that each refusal below can be put down to
  // the change its case makes.
  ASSERT_NO_THROW(BridgeEnvelope::read(valid, nonce, 1));
  // Works on a copy, so changes do not add up from case to case. It replaces a key that exists and
  // adds one that does not.
  const auto with = [&](const char* key, json value) {
    json changed = valid;
    changed[key] = std::move(value);
    return changed;
  };
  json missing = valid;
  missing.erase("payload");
  // One more than kMaxSafeInteger, so the smallest integer beyond the accepted range.
  const std::int64_t pastSafe = (std::int64_t{1} << 53);
  struct Case {
    const char* name;
    json envelope;
    std::int64_t lastSequence;
  };
  // Most cases keep 1 as the last sequence, which the valid envelope moves on from. "sequence
  // zero" uses -1 instead: 0 would then move on, so only the lower bound of 1 can refuse it.
  const std::vector<Case> refused = {
      {"another page's nonce", with("nonce", std::string(64, 'c')), 1},
      {"the sequence does not move on", valid, 2},
      {"a sequence number gone back", valid, 5},
      {"another version", with("protocol_version", 2), 1},
      {"a key more", with("extra", true), 1},
      {"a key missing", missing, 1},
      {"epoch zero", with("context_epoch", 0), 1},
      {"a negative epoch", with("context_epoch", -3), 1},
      {"an epoch past the safe integers", with("context_epoch", pastSafe), 1},
      {"an epoch as text", with("context_epoch", "8"), 1},
      {"a fractional epoch", with("context_epoch", 8.5), 1},
      {"sequence zero", with("seq", 0), -1},
      {"an action not text", with("action", 1), 1},
      {"a payload not an object", with("payload", json::array()), 1},
      {"not an object", json::array({valid}), 1},
  };
  for (const Case& test : refused) {
    SCOPED_TRACE(test.name);
    try {
      BridgeEnvelope::read(test.envelope, nonce, test.lastSequence);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "admitted";
    } catch (const BridgeFailure& failure) {
      EXPECT_EQ(failure.kind(), BridgeFailure::Kind::badFrame);
    }
  }
}

}  // namespace
}  // namespace norvale
