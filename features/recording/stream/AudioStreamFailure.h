#pragma once

#include <array>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The failure that ends a recording's stream because the capture socket said
// so: an ERROR event's code or an INVALIDATED event's reason. A closed set;
// unknown codes and reasons map to UNKNOWN and INVALIDATED_UNKNOWN, never
// dropped. Transport failures are not stream failures. A plain value; any
// thread.
class AudioStreamFailure : public std::exception {
 public:
  enum class Kind {
    streamOverloaded,
    frameExpired,
    frameReplay,
    frameInvalidated,
    frameOrderConflict,
    invalidMonotonicTime,
    socketLeaseExpired,
    captureExpired,
    captureInvalidated,
    staleConnection,
    asrBackpressure,
    transcriptUnavailable,
    concurrentChange,
    sessionRevoked,
    deviceRevoked,
    captureForbidden,
    notFound,
    pilotRequired,
    pilotSuspended,
    accountUnavailable,
    captureStreamFailed,
    streamStorageConstraint,
    streamStoragePermission,
    streamStorageUnavailable,
    asrConnectFailed,
    asrSendFailed,
    asrDictionaryRejected,
    asrUnavailable,
    invalidFrame,
    invalidatedAccessRevoked,
    invalidatedExpired,
    invalidatedUnknown,
    unknown,
  };
  static constexpr int caseCount = 33;

  explicit AudioStreamFailure(Kind kind) noexcept : kind_(kind) {}

  Kind kind() const noexcept { return kind_; }
  // The upper snake case code, e.g. "FRAME_REPLAY".
  std::string_view code() const noexcept { return rawValue(kind_); }
  const char* what() const noexcept override;

  static std::string_view rawValue(Kind kind) noexcept;
  // Exact, case-sensitive match of one of the 33 codes.
  static std::optional<Kind> fromRawValue(std::string_view code) noexcept;
  // The case an ERROR event names in "code" (null: absent): only the 29
  // codes an ERROR may carry; anything else, a non-string or a string over
  // 64 UTF-8 bytes is `unknown`.
  static Kind terminalError(const nlohmann::json* code) noexcept;
  // The case of an INVALIDATED event's "reason" (null: absent).
  static Kind invalidation(const nlohmann::json* reason) noexcept;
  // The three cases that count as the end of the capture lease.
  static bool isLeaseTimeout(Kind kind) noexcept;
  // The status sentence shown when the failure ends the recording (without
  // its check code).
  static std::string_view statusSentence(Kind kind) noexcept;

 private:
  Kind kind_;
};

}  // namespace norvale
