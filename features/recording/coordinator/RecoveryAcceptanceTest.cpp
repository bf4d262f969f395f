/*
 * Runs RecoveryAcceptance::read over a table of service replies and checks which it takes and
 * which it refuses. All but the last case start from one well-formed reply and change a single
 * field, so a refusal can be traced to that field. A reply that is taken must give back its
 * recovery id and sequences; a refused one must throw AudioCaptureFailure of kind invalidReceipt.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/recording/coordinator/RecoveryAcceptance.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr const char* kAnnouncingSession = "0b5e7f6a-2c1d-4e3f-8a9b-7c6d5e4f3a2b";
constexpr const char* kRecovery = "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d";

// The reply as the service's bytes parse: sequences are unsigned numbers.
json acceptance(const char* accepted) {
  // The list is parsed from text because nlohmann stores a parsed 3 as unsigned but a C++ literal
  // 3 as signed; 7.0 and -7 keep their own number types too.
  return {{"session_id", kAnnouncingSession},
          {"recovery_id", kRecovery},
          {"accepted_seq", json::parse(accepted)}};
}

// The reply is taken by value, so each case edits its own copy.
json with(json reply, const char* key, json value) {
  reply[key] = std::move(value);
  return reply;
}

json without(json reply, const char* key) {
  reply.erase(key);
  return reply;
}

// Chunks 3, 4 and 7 were announced. The service must take exactly those,
// once each, for the session that announced them, under a recovery id that
// can go into a path as it is.
TEST(RecoveryAcceptance, TakesOnlyAnAcceptanceOfExactlyWhatWasAnnounced) {
  const std::vector<std::uint64_t> announced = {3, 4, 7};
  struct Case {
    const char* name;
    json reply;
    std::optional<std::vector<std::uint64_t>> accepted;  // none: refused
  };
  const std::vector<Case> cases = {
      {"all of them", acceptance("[3, 4, 7]"), std::vector<std::uint64_t>{3, 4, 7}},
      {"all of them in another order", acceptance("[7, 3, 4]"),
       std::vector<std::uint64_t>{7, 3, 4}},
      {"one left out", acceptance("[3, 4]"), std::nullopt},
      {"one never announced", acceptance("[3, 4, 7, 8]"), std::nullopt},
      {"one twice", acceptance("[3, 4, 7, 7]"), std::nullopt},
      {"a negative sequence", acceptance("[3, 4, -7]"), std::nullopt},
      {"a sequence as text", acceptance("[3, 4, \"7\"]"), std::nullopt},
      {"a sequence as a fraction", acceptance("[3, 4, 7.0]"), std::nullopt},
      {"no list", without(acceptance("[3, 4, 7]"), "accepted_seq"), std::nullopt},
      {"another session",
       with(acceptance("[3, 4, 7]"), "session_id", "1b5e7f6a-2c1d-4e3f-8a9b-7c6d5e4f3a2b"),
       std::nullopt},
      {"the session in upper case",
       with(acceptance("[3, 4, 7]"), "session_id", "0B5E7F6A-2C1D-4E3F-8A9B-7C6D5E4F3A2B"),
       std::nullopt},
      {"no recovery id", without(acceptance("[3, 4, 7]"), "recovery_id"), std::nullopt},
      {"a recovery id with a path in it",
       with(acceptance("[3, 4, 7]"), "recovery_id", "7a6b5c4d-3e2f-4a1b-9c8d/7e6f5a4b3c2d"),
       std::nullopt},
      {"a braced recovery id",
       with(acceptance("[3, 4, 7]"), "recovery_id", "{7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d}"),
       std::nullopt},
      {"a recovery id as a number", with(acceptance("[3, 4, 7]"), "recovery_id", 7), std::nullopt},
      {"not an object", json::array({3, 4, 7}), std::nullopt},
  };
  for (const Case& c : cases) {
    // The cases share the same expectations, so the trace tells which one failed.
    SCOPED_TRACE(c.name);
    if (c.accepted) {
      const RecoveryAcceptance read =
          RecoveryAcceptance::read(c.reply, kAnnouncingSession, announced);
      EXPECT_EQ(read.recoveryID, kRecovery);
      // Vectors compare in order: a reply of [7, 3, 4] must come back as 7, 3, 4, not sorted into
      // the announced 3, 4, 7.
      EXPECT_EQ(read.accepted, *c.accepted);
      continue;
    }
    try {
      RecoveryAcceptance::read(c.reply, kAnnouncingSession, announced);
      // Reached only when read returns; without this line a wrongly taken reply would pass
      // unnoticed.
      ADD_FAILURE() << "taken";
    } catch (const AudioCaptureFailure& failure) {
      EXPECT_EQ(failure.kind(), AudioCaptureFailure::Kind::invalidReceipt);
    }
  }
}

}  // namespace
}  // namespace norvale
