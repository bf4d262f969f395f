/*
 * Turns a chunk's metadata into the strings of its upload and checks nothing itself.
 */
#include "features/recording/spool/RetainedChunkRequest.h"

#include "features/recording/spool/RetainedChunkMetadata.h"

namespace norvale {

std::string RetainedChunkRequest::path(const RetainedChunkMetadata& chunk) {
  return "/v1/capture-sessions/" + chunk.sessionID.lowercaseString() + "/chunks/" +
         std::to_string(chunk.sequence);
}

std::string RetainedChunkRequest::idempotencyKey(const RetainedChunkMetadata& chunk) {
  // Made from session and sequence alone, so a new lease version leaves it unchanged. The session
  // is upper-case here but lower-case in the path.
  return "chunk-" + chunk.sessionID.uppercaseString() + "-" + std::to_string(chunk.sequence);
}

std::vector<std::pair<std::string, std::string>> RetainedChunkRequest::headers(
    const RetainedChunkMetadata& chunk, std::int64_t leaseVersion) {
  // Only the lease version comes from outside the chunk; the other seven values are the same at
  // every attempt.
  return {
      {"X-Content-SHA256", chunk.sha256},
      {"X-Source", std::string(rawValue(chunk.source))},
      {"X-Segment-Id", chunk.segmentID.lowercaseString()},
      {"X-First-Sample", std::to_string(chunk.sourceFirstSample)},
      {"X-Sample-Count", std::to_string(chunk.sampleCount)},
      {"X-Mono-Start-Ns", std::to_string(chunk.monoStartNS)},
      {"X-Capture-Generation", std::to_string(chunk.captureGeneration)},
      {"X-Lease-Version", std::to_string(leaseVersion)},
  };
}

}  // namespace norvale
