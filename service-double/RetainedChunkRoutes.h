#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvale::servicedouble {

class CaptureStore;
class ServiceDouble;
class SessionAccounts;

// The service's store of retained audio: every chunk it holds durably, per
// capture session, whether it came live (the chunk upload) or later (a
// recovery). A seq is held once: the same bytes again are a replay, other
// bytes a conflict. Thread-safe (tests read it while the double serves).
class RetainedChunkStore {
 public:
  struct Chunk {
    std::uint64_t seq = 0;
    std::string sha256;
    std::string source;  // "MIC" or "SYSTEM"
    std::string segmentID;
    std::uint64_t firstSample = 0;
    std::uint64_t sampleCount = 0;
    std::string body;
    bool recovered = false;
  };
  // One recovery request as the service accepted it.
  struct Recovery {
    std::string sessionID;
    // Announced chunks by seq, from the request.
    std::map<std::uint64_t, Chunk> announced;
  };

  RetainedChunkStore();
  ~RetainedChunkStore();
  RetainedChunkStore(const RetainedChunkStore&) = delete;
  RetainedChunkStore& operator=(const RetainedChunkStore&) = delete;

  // The chunks held for a session (lower-case id), by seq.
  std::map<std::uint64_t, Chunk> ledger(const std::string& sessionID) const;
  std::vector<Recovery> recoveries() const;
  // How many uploads replayed a chunk already held.
  int replays() const;

 private:
  friend std::shared_ptr<RetainedChunkStore> installRetainedChunkRoutes(
      ServiceDouble&, std::shared_ptr<SessionAccounts>, std::shared_ptr<CaptureStore>);
  class Impl;
  std::shared_ptr<Impl> impl_;
};

// Installs the retained audio endpoints over the sessions of `captures`
// (replacing any generic receipt for the same paths); each answers only a
// live bearer of `accounts`:
//   PUT  /v1/capture-sessions/{sid}/chunks/{seq}   the chunk's PCM with the
//        eight "X-" headers; key "chunk-" + SID-UPPER + "-" + seq
//        -> {"session_id","seq","durable":true,"sha256"}
//   POST /v1/capture-sessions/{sid}/recovery  (ended sessions only)
//        {"expected_capture_generation","confirmed":true,"chunks":[...]}
//        -> {"session_id","recovery_id","accepted_seq"}
//   PUT  /v1/recoveries/{rid}/chunks/{seq}  "X-Content-SHA256" only; key
//        "recovery-" + rid + "-" + seq -> {"session_id","seq","durable":true,"sha256"}
// Refusals: 400 INVALID_REQUEST for a malformed request, 404 NOT_FOUND for an
// unknown session or recovery, 409 CAPTURE_GENERATION_CONFLICT for another
// generation, 409 LEASE_CONFLICT for another lease version, 409
// CAPTURE_ENDED for a live upload to an ended session, 409
// CAPTURE_NOT_ENDED for a recovery of a live one, 409 CHUNK_CONFLICT for
// other bytes under a held seq.
std::shared_ptr<RetainedChunkStore> installRetainedChunkRoutes(
    ServiceDouble& service, std::shared_ptr<SessionAccounts> accounts,
    std::shared_ptr<CaptureStore> captures);

}  // namespace norvale::servicedouble
