#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/recording/ingress/CaptureLease.h"

namespace norvale {

class AudioFlowAPI;
class RetainedAudioSpool;
class RetainedChunkUploaderHost;
class TaskScope;
struct NativeAudioFlowCoordinatorRetentionState;
struct RetainedChunkMetadata;

// The uploader of a RETAIN recording's stored chunks: one chunk at a time,
// in sequence order, each confirmed by a durable receipt before its local
// copy may go. A chunk the service refuses waits for a renewed lease while
// later chunks go on, and the panel says meanwhile that its audio stays on
// the device; a chunk sealed under another capture generation, or one that
// cannot be read, is left to the recovery of unsent audio.
//
// - Main thread only; its task runs in the owner's scope. Every step after
//   a suspension re-checks the host, the capture run, the uploader's own id
//   and the spool it started with, and nothing leaves under a lease version
//   the request was not built for.
// - It keeps its bookkeeping (uploaded, waiting and spooled chunks) in the
//   recording's retention state, which the retention task and the spool's
//   owner share.
class RetainedChunkUploader {
 public:
  struct Environment {
    std::shared_ptr<AudioFlowAPI> api;
    std::function<std::uint64_t()> leaseNowNS;  // the capture lease clock
  };

  RetainedChunkUploader(Environment environment, NativeAudioFlowCoordinatorRetentionState& state,
                        const std::optional<CaptureLease>& lease, RetainedChunkUploaderHost& host,
                        TaskScope& scope);
  RetainedChunkUploader(const RetainedChunkUploader&) = delete;
  RetainedChunkUploader& operator=(const RetainedChunkUploader&) = delete;

  // Starts uploading the spool's chunks from `minimumSequence` on, for
  // capture run `run` on epoch `e`, in place of any running uploader.
  void begin(std::int64_t e, std::uint64_t minimumSequence, std::optional<crypto::UUID> run);
  void stop();
  // A refused chunk waits until the lease it was refused under is renewed.
  bool chunkWaitsForLease(std::uint64_t sequence) const;
  // Removes the local copy of a confirmed chunk once no stored frame of it
  // awaits the live stream's acceptance.
  void cleanUploadedChunk(std::uint64_t sequence);
  // A stored chunk the uploader has yet to send and may send now.
  bool unconfirmedChunkExists() const;

 private:
  void deferChunk(std::uint64_t sequence, bool edgeRefused);
  void chunkNoLongerWaits(std::uint64_t sequence);
  // The notice that stored audio could not be sent, in place of the status
  // line (given back once no chunk waits any more).
  void showDeferral(bool edgeRefused);
  Task<void> uploader(std::int64_t e, std::uint64_t minimumSequence, crypto::UUID id,
                      std::optional<crypto::UUID> run);
  Task<std::pair<std::string, int>> upload(RetainedChunkMetadata chunk,
                                           std::shared_ptr<std::string> pcm,
                                           std::shared_ptr<RetainedAudioSpool> from, std::int64_t e,
                                           std::optional<crypto::UUID> run, crypto::UUID uploadID);

  const std::shared_ptr<AudioFlowAPI> api_;
  const std::function<std::uint64_t()> leaseNowNS_;
  NativeAudioFlowCoordinatorRetentionState& state_;
  const std::optional<CaptureLease>& lease_;
  RetainedChunkUploaderHost& host_;
  TaskScope& scope_;
};

}  // namespace norvale
