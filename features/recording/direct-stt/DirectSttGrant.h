#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/Clock.h"

namespace norvale {

// A short-lived grant of the service for streaming one capture session's
// audio straight to the speech-to-text provider: its id, the proof returned
// with every batch of final results and with the stop receipt, the
// provider's access token, the language, the key terms, and the instant
// (continuous clock) until which it is handed out to new connections.
//
// The token and the proof are secrets: never logged, shown or exported, and
// every copy wipes its own bytes when it goes. A value; main thread.
struct DirectSttGrant {
  std::string id;
  std::string proof;
  std::string token;
  std::string language;
  std::vector<std::string> terms;
  Nanoseconds openUntil{0};

  DirectSttGrant() = default;
  // Copies even when moved from, so the source still wipes what it held.
  DirectSttGrant(const DirectSttGrant& other) = default;
  DirectSttGrant(DirectSttGrant&& other)
      : DirectSttGrant(static_cast<const DirectSttGrant&>(other)) {}
  DirectSttGrant& operator=(const DirectSttGrant& other);
  DirectSttGrant& operator=(DirectSttGrant&& other) {
    return *this = static_cast<const DirectSttGrant&>(other);
  }
  ~DirectSttGrant();

  // Reads the service's grant reply key by key ("session_id" equal to
  // `session`, "capture_generation" equal to `generation`, "grant_id" a
  // lower-case UUID, "grant_proof" of 1 ... 4096 and "access_token" of 1 ...
  // 16384 UTF-8 bytes, "expires_in" 1 ... 30 seconds, "language" "ja", "en"
  // or "multi", "terms" at most 80 strings); anything else throws
  // AudioCaptureFailure(invalidReceipt). `sentAt` is the continuous-clock
  // instant taken just before the request left: the grant is handed out
  // until sentAt + max(0, expires_in - 2) s.
  static DirectSttGrant fromReply(const nlohmann::json& reply, std::string_view session,
                                  std::int64_t generation, Nanoseconds sentAt);
};

// Overwrites a secret's bytes before it is released.
void wipeSecret(std::string& secret);

}  // namespace norvale
