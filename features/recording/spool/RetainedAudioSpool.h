#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/files/FileDescriptor.h"
#include "features/recording/ingress/AudioRetentionPolicy.h"
#include "features/recording/spool/RetainedChunkMetadata.h"
#include "features/recording/spool/RetainedSpoolManifest.h"
#include "features/recording/spool/RetainedSpoolScope.h"
#include "features/recording/spool/SpoolRetentionAuthorization.h"
#include "features/recording/spool/SpoolSessionLock.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

class AudioSpoolKeyStore;
struct RetainedSpoolDescriptor;
namespace crypto {
class SymmetricKey;
}

// The handle on one recording session's spool: a private directory holding
// the manifest and one sealed envelope per chunk, under the session's key.
// Every chunk operation first proves that the service's retention
// authorization is still in force on the trusted clock, and any doubt about
// it locks the handle for good; a locked handle can only be destroyed.
//
// All work is relative to the session directory opened when the handle was
// made, so a directory swapped behind the handle's back is never written to;
// destructive steps re-check that the path still names that directory.
// While open, the handle holds the session folder against other processes
// (opening one another process holds fails with spoolFailure).
// Failures are AudioCaptureFailure codes (decoding, opening and key store
// failures all as spoolFailure). One owner, one thread at a time.
class RetainedAudioSpool {
 public:
  using Manifest = RetainedSpoolManifest;
  using MonotonicNow = std::function<double()>;

  static constexpr std::size_t maximumEnvelopeBytes = 330000;

  struct Options {
    std::filesystem::path root;
    crypto::UUID sessionID;
    AudioRetentionPolicy policy = AudioRetentionPolicy::retain;
    std::shared_ptr<AudioSpoolKeyStore> keyStore;
    RetainedSpoolScope scope;
    std::optional<SpoolRetentionAuthorization> authorization;
    MonotonicNow monotonicNow;  // empty: TrustedSpoolClock::now
    bool existingOnly = false;
    bool allowLegacyBinding = false;
  };

  // Opens the session's spool, or creates it (with a fresh key) when there is
  // none and an authorization is given.
  explicit RetainedAudioSpool(Options options);
  ~RetainedAudioSpool();
  RetainedAudioSpool(const RetainedAudioSpool&) = delete;
  RetainedAudioSpool& operator=(const RetainedAudioSpool&) = delete;

  void authorize(const SpoolRetentionAuthorization& authorization);
  void lock() noexcept;
  void checkAuthorization();

  // Seals and stores one chunk under its sequence number. With a maximum,
  // the envelopes of the session may reach it but never exceed it
  // (spoolCapacity).
  void store(std::span<const std::uint8_t> pcm, const RetainedChunkMetadata& metadata,
             std::optional<std::int64_t> maximumPendingBytes = std::nullopt);
  // Sequence numbers of the stored chunks, ascending.
  std::vector<std::uint64_t> pendingSequences();
  std::pair<RetainedChunkMetadata, std::vector<std::uint8_t>> read(std::uint64_t sequence);
  // Removes a chunk the service confirmed durably under the chunk's digest.
  void acknowledge(std::uint64_t sequence, const std::string& sha256, bool durable);
  // Sets an unreadable chunk aside under quarantineName(sequence): it is no
  // longer pending, so it blocks neither uploads nor the recovery of the
  // others, and it stays on disk until the spool is purged.
  void quarantine(std::uint64_t sequence);
  // Removes the key, then the directory with everything in it. Needs no
  // authorization.
  void destroy();

  const std::filesystem::path& directory() const { return directory_; }
  const crypto::UUID& sessionID() const { return sessionID_; }
  const Manifest& manifest() const { return *manifest_; }
  bool isLocked() const { return authorizationRejected_; }
  double deadline() const { return deadline_; }
  std::optional<std::int64_t> pendingFileBytes() const { return pendingFileBytes_; }

  // The chunk file name of a sequence: "17.sealed".
  static std::string chunkName(std::uint64_t sequence);
  // The name a quarantined chunk is kept under: "17.sealed.damaged".
  static std::string quarantineName(std::uint64_t sequence);
  // The bytes of a chunk's file into `envelope`: the metadata beside the PCM
  // sealed under `key` (AES-256-GCM, the metadata's canonical JSON as
  // associated data), base64 encoded, as one JSON object. All the CPU a store
  // spends apart from writing. `scratch` and `envelope` are reused from chunk
  // to chunk: fresh memory for each would cost more than the sealing itself.
  // Crypto failures are thrown as the crypto layer throws them.
  static void sealEnvelope(const crypto::SymmetricKey& key, std::span<const std::uint8_t> pcm,
                           const RetainedChunkMetadata& metadata,
                           std::vector<std::uint8_t>& scratch, std::string& envelope);

  // Whole spools under a root. Legacy (unbound) spools count only for the
  // sessions named, by lower-case id.
  //
  // The spools of the scope that still hold sealed chunks, in directory
  // order (at most 8 pages of discovery); an empty list when the root does
  // not exist. Leftover temporaries of crashed writes are removed on the way.
  static std::vector<RetainedSpoolDescriptor> pendingDescriptors(
      const std::filesystem::path& root, const RetainedSpoolScope& scope,
      const std::set<std::string>& recognizedLegacySessionIDs = {});
  // The session's spool exists and is bound to the scope.
  static bool matchesScope(const std::filesystem::path& root, const RetainedSpoolScope& scope,
                           const crypto::UUID& sessionID,
                           const std::set<std::string>& recognizedLegacySessionIDs = {});
  // Removes the spool of `authorization`'s session, key first, once the
  // service's final authorization says its retention has run out. 1 when a
  // spool was removed, 0 when there was none. Nothing is deleted before the
  // whole directory was checked and its manifest read twice; every failure
  // is thrown.
  static int purgeExpired(const std::filesystem::path& root, AudioSpoolKeyStore& keyStore,
                          const RetainedSpoolScope& scope,
                          const SpoolRetentionAuthorization& authorization,
                          const MonotonicNow& monotonicNow = {}, bool allowLegacyBinding = false);
  // Removes a session folder whose manifest was never written, with the
  // session's key: it holds nothing but leftovers of crashed writes (any
  // other file refuses the removal). The caller has the service confirm the
  // session ended first. 1 when a folder was removed, 0 when there was none.
  static int removeWithoutManifest(const std::filesystem::path& root, AudioSpoolKeyStore& keyStore,
                                   const crypto::UUID& sessionID);
  // The sessions whose key outlived their folder (a crash between the two
  // removals, or a folder deleted by hand). Nothing while the root itself is
  // missing: a root that is not mounted is no proof the folders are gone.
  static std::vector<crypto::UUID> keysWithoutFolder(const std::filesystem::path& root,
                                                     AudioSpoolKeyStore& keyStore);
  // Removes such a key when its folder is still missing; the caller has the
  // service confirm the session ended first. 1 when a key was removed.
  static int removeKeyWithoutFolder(const std::filesystem::path& root, AudioSpoolKeyStore& keyStore,
                                    const crypto::UUID& sessionID);

 private:
  void valid();
  void timeCheck(const SpoolRetentionAuthorization& authorization, double deadline);
  [[noreturn]] void lockAndThrow(AudioCaptureFailure::Kind kind);
  void replaceManifest(const Manifest& next, const SpoolRetentionAuthorization& authorization,
                       double deadline);
  std::int64_t sealedSize(std::uint64_t sequence);
  void checkDirectoryIdentity();

  std::filesystem::path directory_;
  crypto::UUID sessionID_;
  RetainedSpoolScope scope_;
  bool allowLegacyBinding_;
  std::shared_ptr<AudioSpoolKeyStore> keyStore_;
  std::unique_ptr<crypto::SymmetricKey> key_;
  std::optional<Manifest> manifest_;  // set once the constructor returns
  MonotonicNow monotonicNow_;
  std::optional<SpoolRetentionAuthorization> authorization_;
  double deadline_ = 0;
  bool authorizationRejected_ = false;
  std::optional<std::int64_t> pendingFileBytes_;
  files::FileDescriptor directoryFD_;
  // Keeps other instances of the program off this session while it is open.
  std::optional<SpoolSessionLock> sessionLock_;
  // Kept between stores (ciphertext only, never plaintext).
  std::vector<std::uint8_t> sealed_;
  std::string envelope_;
};

}  // namespace norvale
