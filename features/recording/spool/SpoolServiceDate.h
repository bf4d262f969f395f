#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// The service's times as the spool uses them: an RFC 3339 date-time of at
// most 64 bytes ("2026-01-02T03:04:05Z", "...05.123456789Z", "...05+09:00"),
// with or without fractional seconds, read to the nanosecond, as seconds
// since 2001-01-01T00:00:00Z (the manifest's unit). Anything else gives
// nothing. Stateless; any thread.
class SpoolServiceDate {
 public:
  SpoolServiceDate() = delete;

  static std::optional<double> parse(std::string_view text);
};

}  // namespace norvale
