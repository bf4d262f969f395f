/*
 * Checks the heartbeat reply rules with two tables, one for reading instants and one for
 * classifying whole replies. The second relies on the first: an instant that cannot be read must
 * count as missing and so deny local-only retention.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "features/recording/rules/HeartbeatReply.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Outcome = HeartbeatReply::Outcome;

TEST(HeartbeatReplyTest, InstantsReadUTCOffsetsAndFractions) {
  struct Case {
    std::string text;
    std::optional<double> seconds;
  };
  // The refused texts each break one part of the format: no zone, a point without digits, a space
  // for the T, an offset without its colon, trailing text, no seconds, and nothing at all.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:01.25Z", 1.25},
      {"1970-01-01T09:00:00+09:00", 0},
      {"1969-12-31T23:30:00-00:30", 0},
      {"1970-01-02T00:00:00Z", 86400},
      {"1970-01-01T00:00:00", std::nullopt},
      {"1970-01-01T00:00:00.Z", std::nullopt},
      {"1970-01-01 00:00:00Z", std::nullopt},
      {"1970-01-01T00:00:00+0900", std::nullopt},
      {"1970-01-01T00:00:00Zjunk", std::nullopt},
      {"1970-01-01T00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> read = HeartbeatReply::instant(c.text);
    // ASSERT stops the test here on a mismatch, so the dereferences below never touch an empty
    // optional.
    ASSERT_EQ(read.has_value(), c.seconds.has_value());
    if (read) EXPECT_DOUBLE_EQ(*read, *c.seconds);
  }
  // 17:01 at +09:00 is 08:01 UTC, so both texts must give the same number.
  EXPECT_EQ(HeartbeatReply::instant("2027-01-15T08:01:00Z"),
            HeartbeatReply::instant("2027-01-15T17:01:00+09:00"));
}

TEST(HeartbeatReplyTest, OnlyAStopPastTheExpiryAllowsLocalOnlyRetention) {
  const std::string id = "6f1c1f0e-8e0a-4d59-9a51-1c1a3b8f9e10";
  const auto reply = [&](json action, json now, json expires, std::string request) {
    json value = {{"client_request_id", request}, {"required_action", std::move(action)}};
    // A null argument leaves the key out of the reply, which is how the table expresses a missing
    // instant.
    if (!now.is_null()) value["server_now"] = std::move(now);
    if (!expires.is_null()) value["lease_expires_at"] = std::move(expires);
    return value;
  };
  struct Case {
    const char* name;
    json reply;
    Outcome outcome;
  };
  // The boundary counts as expired, so equal instants allow local-only retention. In the
  // other-zone case 17:01:00.5+09:00 is half a second past 08:01:00Z. The unreadable clock lacks
  // only its zone; with one it would be a minute past the expiry.
  const Case cases[] = {
      {"continue", reply("CONTINUE", nullptr, nullptr, id), Outcome::renewed},
      {"continue for another request", reply("CONTINUE", nullptr, nullptr, "other"),
       Outcome::ended},
      {"stop at the expiry", reply("STOP", "2027-01-15T08:01:00Z", "2027-01-15T08:01:00Z", id),
       Outcome::endedLocalOnlyAllowed},
      {"stop past the expiry in another zone",
       reply("STOP", "2027-01-15T17:01:00.5+09:00", "2027-01-15T08:01:00Z", id),
       Outcome::endedLocalOnlyAllowed},
      {"stop before the expiry", reply("STOP", "2027-01-15T08:00:59Z", "2027-01-15T08:01:00Z", id),
       Outcome::ended},
      {"stop with an unreadable clock",
       reply("STOP", "2027-01-15T08:02:00", "2027-01-15T08:01:00Z", id), Outcome::ended},
      {"stop without an expiry", reply("STOP", "2027-01-15T08:02:00Z", nullptr, id),
       Outcome::ended},
      {"another action past the expiry",
       reply("RECONNECT", "2027-01-15T08:02:00Z", "2027-01-15T08:01:00Z", id), Outcome::ended},
      {"an action that is not a string", reply(1, nullptr, nullptr, id), Outcome::ended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeartbeatReply::classify(c.reply, id), c.outcome);
  }
}

}  // namespace
}  // namespace norvale
