/*
 * Decides from a heartbeat reply whether the lease goes on, ended, or ended in a way that allows
 * local-only retention. The decision compares two instants from the same reply, so the device's
 * own clock plays no part.
 */
#include "features/recording/rules/HeartbeatReply.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "features/recording/rules/RecordingDiagnostics.h"

namespace norvale {

namespace {

std::optional<double> instantAt(const nlohmann::json& reply, const char* key) {
  const auto found = reply.find(key);
  if (found == reply.end() || !found->is_string()) return std::nullopt;
  return HeartbeatReply::instant(found->get_ref<const std::string&>());
}

}  // namespace

std::optional<double> HeartbeatReply::instant(const std::string& text) {
  std::tm parts{};
  int consumed = 0;
  // %n is not counted among the six results. Its value must be 19 so that short fields fail:
  // "1970-1-01T00:00:00" fills all six but consumes 18.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  std::size_t at = 19;
  double fraction = 0;
  if (at < text.size() && text[at] == '.') {
    double scale = 0.1;
    ++at;
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    // A point must be followed by at least one digit.
    if (at == digits) return std::nullopt;
  }
  long offset = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    const int hours = std::atoi(text.substr(at + 1, 2).c_str());
    const int minutes = std::atoi(text.substr(at + 4, 2).c_str());
    // Local time is ahead of UTC by the offset, so it is subtracted below: 09:00:00+09:00 is 32400
    // - 32400 = 0.
    offset = (text[at] == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  // timegm reads the fields as UTC whatever the device's time zone, which mktime would apply.
  return static_cast<double>(timegm(&parts) - offset) + fraction;
}

HeartbeatReply::Outcome HeartbeatReply::classify(const nlohmann::json& reply,
                                                 const std::string& requestID) {
  // Checked first, so a CONTINUE that answers another request cannot renew this lease.
  if (!RecordingDiagnostics::stringEquals(reply, "client_request_id", requestID))
    return Outcome::ended;
  if (RecordingDiagnostics::stringEquals(reply, "required_action", "CONTINUE"))
    return Outcome::renewed;
  const std::optional<double> now = instantAt(reply, "server_now");
  const std::optional<double> expires = instantAt(reply, "lease_expires_at");
  const bool localOnly = RecordingDiagnostics::stringEquals(reply, "required_action", "STOP") &&
                         now && expires && *now >= *expires;
  return localOnly ? Outcome::endedLocalOnlyAllowed : Outcome::ended;
}

}  // namespace norvale
