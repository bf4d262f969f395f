#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace norvale {

struct RetainedChunkMetadata;

// What goes on the wire when one retained chunk is uploaded: the PUT path
// under the capture session, the idempotency key (the same for every attempt
// at that chunk, whoever sends it) and the eight "X-" headers describing the
// PCM body. Stateless; any thread.
class RetainedChunkRequest {
 public:
  RetainedChunkRequest() = delete;

  // "/v1/capture-sessions/<lower-case session>/chunks/<sequence>"
  static std::string path(const RetainedChunkMetadata& chunk);
  // "chunk-<UPPER-CASE SESSION>-<sequence>"
  static std::string idempotencyKey(const RetainedChunkMetadata& chunk);
  // In sending order, `leaseVersion` being the capture lease's current version.
  static std::vector<std::pair<std::string, std::string>> headers(
      const RetainedChunkMetadata& chunk, std::int64_t leaseVersion);
};

}  // namespace norvale
