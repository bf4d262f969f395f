#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// Any error raised while talking to the service, classified once: a stable
// upper snake case code, the complete Japanese sentence the user sees, and,
// where the service answered, its HTTP status and request id. This is the one
// place that words transport trouble (no network, time-outs, refused
// connections, TLS, unreadable replies) and the service refusals that concern
// connectivity or concurrent change.
//
// describe() and isTransport() are pure functions of the error: no state, no
// failure, callable from any thread. The error may be anything a call threw;
// only the types it recognises are looked into, everything else is a plain
// connection failure.
struct ConnectionFailure {
  // Whether a service refusal's check-code suffix ends the message.
  enum class IncludeHTTPMetadataInMessage : bool { no, yes };

  std::string code;
  std::string message;
  // Present only for a service refusal whose status lies in 100 ... 599.
  std::optional<std::int64_t> httpStatus;
  // Present only for a service refusal that carried one.
  std::optional<std::string> requestID;

  // {"message", "errorCode", "httpStatus" (or null), "requestID" (or null)}:
  // the record as state snapshots send it to pages.
  nlohmann::json metadata() const;

  // `operation` is a short Japanese noun phrase naming what was being done
  // ("接続の確認"); it heads the message.
  static ConnectionFailure describe(const std::exception& error, std::string_view operation,
                                    IncludeHTTPMetadataInMessage includeHTTPMetadataInMessage);
  static ConnectionFailure describe(std::exception_ptr error, std::string_view operation,
                                    IncludeHTTPMetadataInMessage includeHTTPMetadataInMessage);

  // Whether the connection rather than the request was at fault: every
  // transport error but a cancelled one; a service failure without status
  // (an unreadable or invalid reply); a 5xx without a safe code or with one
  // of the transient server codes. A refusal below 500 never is.
  static bool isTransport(const std::exception& error);
  static bool isTransport(std::exception_ptr error);

  bool operator==(const ConnectionFailure&) const = default;
};

}  // namespace norvale
