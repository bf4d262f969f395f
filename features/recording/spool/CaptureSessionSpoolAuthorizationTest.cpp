/*
 * Tests two separate parts of the spool: the authorization built from a capture-session record,
 * and the choice of the spool's root folder. The first test starts from one valid active record
 * and changes it field by field, so each refusal can be traced to a single cause. The second works
 * in a scratch folder with made-up environment variables, so the real home is not read.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/recording/spool/CaptureSessionSpoolAuthorization.h"
#include "features/recording/spool/OwnedSpoolLocation.h"
#include "features/recording/spool/SpoolServiceDate.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;

const std::string wiredSession = "3c9a2b1d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const std::string wiredMeeting = "meeting-1";

// Valid as it stands for an active request: the lease ends 60 s after "server_now", and
// "retention_until" is there although only a final request reads it.
json activeRecord() {
  return json{{"id", wiredSession},
              {"meeting_id", wiredMeeting},
              {"state", "ACTIVE"},
              {"server_now", "2026-03-01T00:00:00Z"},
              {"lease_expires_at", "2026-03-01T00:01:00Z"},
              {"retention_until", "2026-03-02T00:00:00Z"},
              {"capture_generation", 2},
              {"lease_version", 5}};
}

TEST(CaptureSessionSpoolAuthorization, ActiveAndEndedRecords) {
  const auto active =
      CaptureSessionSpoolAuthorization::make(activeRecord(), wiredSession, wiredMeeting, 3, false);
  EXPECT_FALSE(active.finalized());
  // 60 s of lease left plus the active span of 604800 s.
  EXPECT_EQ(active.expiresAt() - active.serverNow(), 604860);
  EXPECT_EQ(active.captureGeneration(), 2);
  EXPECT_EQ(active.leaseVersion(), 5);
  EXPECT_EQ(active.requestSent(), 3);

  json ended = activeRecord();
  ended["state"] = "ENDED_ABNORMAL";
  ended["retention_until"] = "2026-02-28T00:00:00.25Z";  // already past: what a purge needs
  const auto final =
      CaptureSessionSpoolAuthorization::make(ended, wiredSession, wiredMeeting, 3, true);
  EXPECT_TRUE(final.finalized());
  EXPECT_EQ(final.expiresAt(), *SpoolServiceDate::parse("2026-02-28T00:00:00.25Z"));
  // The limit lies before "server_now", so no time remains, and the deadline is the request time
  // of 3 and not a moment before it.
  EXPECT_EQ(final.deadline(), 3);

  // Two rows sit one second past a limit: the lease 61 s ahead, where the base record's 60 s is
  // accepted, and the retention 604801 s ahead, where seven days are 604800 s.
  const struct {
    const char* name;
    const char* key;
    json value;  // null: removed
    bool finalized;
  } refused[] = {
      {"upper-case id", "id", "3C9A2B1D-5E6F-4A7B-8C9D-0E1F2A3B4C5D", false},
      {"another meeting", "meeting_id", "meeting-2", false},
      {"an ended record asked as active", "state", "ENDED", false},
      {"an active record asked as final", "state", "ACTIVE", true},
      {"a lease 61 s ahead", "lease_expires_at", "2026-03-01T00:01:01Z", false},
      {"a date without a zone", "server_now", "2026-03-01T00:00:00", false},
      {"no lease expiry", "lease_expires_at", nullptr, false},
      {"generation 0", "capture_generation", 0, false},
      {"lease version as text", "lease_version", "5", false},
      {"retention more than 7 days ahead", "retention_until", "2026-03-08T00:00:01Z", true},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    json record = activeRecord();
    // Set before the row's own value, so that the row "an active record asked as final" can put
    // "ACTIVE" back.
    if (c.finalized) record["state"] = "ENDED";
    // A null row erases the key, which tests a missing field and not a field holding JSON null.
    if (c.value.is_null()) {
      record.erase(c.key);
    } else {
      record[c.key] = c.value;
    }
    try {
      CaptureSessionSpoolAuthorization::make(record, wiredSession, wiredMeeting, 3, c.finalized);
      ADD_FAILURE() << "accepted";
    } catch (const AudioCaptureFailure& failure) {
      EXPECT_EQ(failure.kind(), AudioCaptureFailure::Kind::invalidState);
    }
  }
  // A session id that is not a UUID, even when the record repeats it.
  json odd = activeRecord();
  // Record and argument agree here, so the id comparison passes and the UUID parse has to refuse.
  odd["id"] = "not-a-uuid";
  EXPECT_THROW(CaptureSessionSpoolAuthorization::make(odd, "not-a-uuid", wiredMeeting, 3, false),
               AudioCaptureFailure);
}

TEST(OwnedSpoolLocation, TheDataFolderThroughALinkedHomeResolvesAndNothingIsMade) {
  files::TemporaryDirectoryForTesting scratch;
  // The scratch path may itself run through a link; the expected paths below need the resolved
  // form to compare equal.
  const auto real = std::filesystem::canonical(scratch.path());
  std::filesystem::create_directories(real / "home" / ".local" / "share");
  std::filesystem::create_directory_symlink(real / "home", real / "linked-home");
  const auto environment = [&](std::map<std::string, std::string> variables) {
    // Captured by value, because the parameter is gone by the time resolve() calls the returned
    // function.
    return [variables](std::string_view name) -> std::optional<std::string> {
      const auto found = variables.find(std::string(name));
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
  };

  const auto root =
      OwnedSpoolLocation::resolve(environment({{"HOME", (real / "linked-home").string()}}));
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root,
            real / "home" / ".local" / "share" / "jp.quorel.foundation" / "NorvaleJP-AudioSpool");
  EXPECT_FALSE(std::filesystem::exists(root->parent_path()));

  // XDG_DATA_HOME wins over HOME, and its folder need not exist yet.
  EXPECT_EQ(OwnedSpoolLocation::resolve(
                environment({{"XDG_DATA_HOME", (real / "data").string()}, {"HOME", "/nowhere"}})),
            real / "data" / "jp.quorel.foundation" / "NorvaleJP-AudioSpool");
  // A relative value gives no root, and there is no HOME here to fall back on.
  EXPECT_EQ(OwnedSpoolLocation::resolve(environment({{"XDG_DATA_HOME", "relative"}})),
            std::nullopt);

  // Makes the parent only; the root itself is still absent afterwards.
  OwnedSpoolLocation::prepareParent(*root);
  EXPECT_TRUE(std::filesystem::is_directory(root->parent_path()));
  EXPECT_FALSE(std::filesystem::exists(*root));
}

}  // namespace
}  // namespace norvale
