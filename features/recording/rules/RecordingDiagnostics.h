#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "features/recording/rules/FailureStage.h"

namespace norvale {

// How the recording coordinator classifies its failures and reads the
// service's capture-session replies. Pure functions of their arguments;
// replies are untrusted service data and are only read, never repaired.
// Any thread.
class RecordingDiagnostics {
 public:
  RecordingDiagnostics() = delete;

  // "stage.code": an AudioCaptureFailure's case name; "stream_" and the
  // code of an AudioStreamFailure; "HTTP" + status for
  // the listed statuses, else "HTTP_OTHER", each with "." + the safe code
  // when present; "network" for a transport error; "unexpected" otherwise
  // (an OperationFailure is not unwrapped here).
  static std::string diagnostic(const std::exception_ptr& error, FailureStage stage);
  // After unwrapping an OperationFailure: staleEpoch is not retryable; an
  // HTTPFailure is for status 0, 408, 429 and 500 or more; anything else is.
  static bool retryableLoadFailure(const std::exception_ptr& error);
  // An HTTPFailure (not unwrapped) with status 401, 403, 404 or 410.
  static bool authorizationDenial(const std::exception_ptr& error);
  // An HTTPFailure (after unwrapping) with one of these statuses.
  static bool httpStatusIn(const std::exception_ptr& error,
                           std::initializer_list<std::int64_t> statuses);

  // reply[key] as an integer 0 ... 2^53 − 1 (a boolean, a string or a
  // fraction is not one); throws AudioCaptureFailure(invalidState) otherwise.
  static std::int64_t integer(const nlohmann::json& reply, std::string_view key);
  // Throws AudioCaptureFailure(invalidReceipt) when "has_unconfirmed_input"
  // is present and not a boolean, or "finalization_error_code" is present,
  // not null, and not one of the three codes of an ENDED_ABNORMAL record.
  static void validateFinalizationMetadata(const nlohmann::json& reply);
  // The status line of an abnormally ended session, by its finalization code.
  static std::string finalizationMessage(const nlohmann::json& reply);
  // reply[key] is a string equal to `expected`.
  static bool stringEquals(const nlohmann::json& reply, std::string_view key,
                           std::string_view expected);
};

}  // namespace norvale
