#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// How a recording reads the capture-session and meeting records the service
// returns while it keeps a recording attached to its session or re-admits it
// in a new one. Records are untrusted service data: every key is read with
// its exact type and nothing is repaired. Failures are AudioCaptureFailure
// (invalidReceipt, interrupted, invalidState) or AudioReconnectNeeded.
// Pure; any thread.
class CaptureSessionRecords {
 public:
  CaptureSessionRecords() = delete;

  // record[key] as an RFC 3339 date-time ("2026-01-02T03:04:05Z", with or
  // without fractional seconds, "Z" or a numeric offset) in nanoseconds since
  // 1970; none when missing, not a string or not such a date.
  static std::optional<std::int64_t> instantNS(const nlohmann::json& record, std::string_view key);

  // Returns only when the lapsed session `id` of `device` is over by the
  // service's own clock: still ACTIVE and RECORDING at or after its lease
  // expiry, or ENDED_ABNORMAL exactly at it. Throws AudioReconnectNeeded
  // while it is alive, invalidReceipt for a record of another session,
  // meeting or device or without a lease expiry, interrupted otherwise.
  static void verifyExpiredPrevious(const nlohmann::json& record, std::string_view id,
                                    std::string_view meetingID, std::string_view device);

  // Whether `record`, read back for session `id`, still describes the
  // recording whose current record is `current`: same session, meeting and
  // device, ACTIVE, RECORDING, same capture generation. interrupted when it
  // does not (or without a current record), invalidState when a capture
  // generation is not a non-negative integer.
  static void checkLeaseSnapshot(const nlohmann::json& record, std::string_view id,
                                 std::string_view meetingID, const nlohmann::json* current);

  // The END control that closes a capture session opened for a re-admission
  // and not used: none unless the record is of another session than
  // `priorID`, a UUID, of this meeting and device, ACTIVE, RECORDING, and
  // carries an integer version. `id` is the record's id as it stands.
  struct UnusedSessionEnd {
    std::string id;
    nlohmann::json body;
  };
  static std::optional<UnusedSessionEnd> unusedSessionEnd(const nlohmann::json& record,
                                                          std::string_view priorID,
                                                          std::string_view meetingID,
                                                          std::string_view device);

  // The meeting read before a re-admission: the same meeting, workspace and
  // meeting generation, and still DISCARD; interrupted otherwise. (The
  // caller also compares the rights the meeting grants.)
  static void checkReadmissionMeeting(const nlohmann::json& meeting, std::string_view meetingID,
                                      std::string_view workspaceID,
                                      std::optional<std::int64_t> meetingGeneration);

  // The reply that opened the new session: a UUID id other than `previousID`,
  // of this meeting and device; invalidReceipt otherwise.
  static void checkReadmissionReply(const nlohmann::json& reply, std::string_view previousID,
                                    std::string_view meetingID, std::string_view device);
};

}  // namespace norvale
