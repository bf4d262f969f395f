#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "features/recording/coordinator/RecordingSpool.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// An accepted heartbeat renews the spool's authorization from the session
// as last read, with the heartbeat's own view of the lease: what the reply
// says of it replaces the record's, and what the reply leaves out is not
// kept from an older read.
TEST(RecordingSpool, ARenewedSessionTakesTheLeaseFromTheHeartbeat) {
  const json lastRead = {{"id", "0b5e7f6a-2c1d-4e3f-8a9b-7c6d5e4f3a2b"},
                         {"state", "ACTIVE"},
                         {"retention_until", "2027-01-30T10:00:00Z"},
                         {"server_now", "2026-12-30T10:00:00Z"},
                         {"lease_expires_at", "2026-12-30T10:00:30Z"},
                         {"lease_version", 4},
                         {"heartbeat_seq", 9}};
  struct Case {
    const char* name;
    std::optional<json> session;
    json reply;
    json expected;
  };
  const json renewal = {{"server_now", "2026-12-30T10:00:10Z"},
                        {"lease_expires_at", "2026-12-30T10:00:40Z"},
                        {"lease_version", 5},
                        {"heartbeat_seq", 10}};
  json renewed = lastRead;
  renewed.update(renewal);
  json withoutDeadline = renewed;
  withoutDeadline.erase("lease_expires_at");
  json partialReply = renewal;
  partialReply.erase("lease_expires_at");
  json otherKeys = renewal;
  otherKeys["state"] = "ENDED";
  otherKeys["retention_until"] = "2030-01-01T00:00:00Z";
  const std::vector<Case> cases = {
      {"the whole lease", lastRead, renewal, renewed},
      {"a reply without a deadline", lastRead, partialReply, withoutDeadline},
      {"other keys of the reply", lastRead, otherKeys, renewed},
      {"no session read", std::nullopt, renewal, renewal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecordingSpool::renewedSession(c.session, c.reply), c.expected);
  }
}

}  // namespace
}  // namespace norvale
