#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace norvale {

class Clock;

// Reassembles one document the note editor page sends in pieces: made from
// an admitted EDIT_BEGIN payload, fed each EDIT_CHUNK payload in index order
// and closed by the EDIT_END transfer id, which returns the document.
//
// Owns the bytes received so far (at most the announced size, itself at
// most 32 MiB). The payloads have passed EnvelopeValidator, but every
// transfer rule is checked here again: canonical Base64, 1 ... 65536 bytes
// per chunk, no more than announced, chunks in order, no more than 10
// seconds of system uptime without progress, and the announced SHA-256.
// Any violation throws BridgeFailure(badTransfer) and leaves the transfer
// as it was; the host then drops it. Never reused after finish().
//
// Main thread only; no locks.
class ChunkTransfer {
 public:
  static constexpr std::int64_t maximumBytes = 33554432;
  static constexpr std::int64_t maximumChunks = 512;
  static constexpr std::size_t maximumChunkBytes = 65536;
  static constexpr double idleLimitSeconds = 10.0;

  // `clock` is read on its uptime clock and must outlive the transfer.
  explicit ChunkTransfer(const nlohmann::json& beginPayload);
  ChunkTransfer(const nlohmann::json& beginPayload, const Clock& clock);

  const std::string& id() const { return id_; }

  void append(const nlohmann::json& chunkPayload);

  // The reassembled document, parsed strictly; it must be a JSON object.
  // Throws badTransfer, or badFrame for a text the strict parse refuses.
  nlohmann::json finish(std::string_view transferID);

 private:
  double now() const;
  void checkProgress(double now) const;

  const Clock& clock_;
  std::string id_;
  std::int64_t count_ = 0;
  std::int64_t bytes_ = 0;
  std::string hash_;
  std::string data_;
  std::int64_t index_ = 0;
  double last_ = 0;
};

}  // namespace norvale
