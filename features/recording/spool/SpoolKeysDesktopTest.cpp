#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/recording/spool/KeychainAudioSpoolKeyStore.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/libsecret/SecretServiceGenericPasswordStore.h"

// Uses the real Secret Service: run inside scripts/desktop-session, which
// gives a private bus and a throwaway keyring; elsewhere it skips.

namespace norvale {
namespace {

// A spool whose key lives in the desktop's secret store: made, reopened from
// the stored key by a second handle, the key never replaced, and removed
// with the spool.
TEST(SpoolKeysDesktop, ASpoolKeyLivesInTheSecretStoreUntilThePurge) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') GTEST_SKIP() << "no desktop session";
  auto keys = std::make_shared<KeychainAudioSpoolKeyStore>(
      std::make_shared<SecretServiceGenericPasswordStore>(),
      KeychainAudioSpoolKeyStore::applicationService);
  const crypto::UUID session = crypto::UUID::random();
  files::TemporaryDirectoryForTesting scratch;
  const auto root = std::filesystem::canonical(scratch.path()) / "NorvaleJP-AudioSpool";
  const RetainedSpoolScope scope("https://api.example.jp|0f6b8d0e-7a1c-4b7e-9a55-1c2d3e4f5a6b");
  const auto options = [&](bool existingOnly) {
    return RetainedAudioSpool::Options{
        .root = root,
        .sessionID = session,
        .keyStore = keys,
        .scope = scope,
        .authorization = SpoolRetentionAuthorization(session, 0, 3600, 0, false, 1, 1),
        .monotonicNow = [] { return 1.0; },
        .existingOnly = existingOnly};
  };
  const std::vector<std::uint8_t> pcm(4800, 0x2A);
  {
    RetainedAudioSpool spool(options(false));
    spool.store(pcm, RetainedChunkMetadata::make(session, 0, AudioSource::microphone, session, 0, 0,
                                                 pcm, 1));
  }
  const auto stored = keys->read(session);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->size(), 32u);
  EXPECT_THROW(keys->write(std::vector<std::uint8_t>(32, 1), session), AudioCaptureFailure);
  EXPECT_EQ(keys->read(session), stored);

  RetainedAudioSpool reopened(options(true));
  EXPECT_EQ(reopened.read(0).second, pcm);

  const SpoolRetentionAuthorization ended(session, 7200, 3600, 0, true, 1, 1);
  EXPECT_EQ(RetainedAudioSpool::purgeExpired(root, *keys, scope, ended, [] { return 2.0; }), 1);
  EXPECT_FALSE(keys->read(session).has_value());
  EXPECT_FALSE(std::filesystem::exists(root / session.lowercaseString()));
}

}  // namespace
}  // namespace norvale
