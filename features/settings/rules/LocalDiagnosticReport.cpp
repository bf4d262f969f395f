/*
 * Turns raw version texts and state names into a report with fixed contents, then into JSON. The
 * constructor does all the checking, so projection() and encoded() just read fields that already
 * fit. Text from an OS release goes through osVersionFrom() first, and the constructor clamps the
 * resulting numbers again, since a caller may pass an OSVersion built by hand.
 */
#include "features/settings/rules/LocalDiagnosticReport.h"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/settings/rules/LocalDiagnosticExportFailure.h"

namespace norvale {

namespace {

// One to four dot-separated groups of decimal digits.
bool versionText(std::string_view text) {
  int groups = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view group =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (group.empty() ||
        !std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    if (++groups > 4) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string version(const std::optional<std::string>& given) {
  return given && versionText(*given) ? *given : "UNKNOWN";
}

std::string named(const std::optional<std::string>& given,
                  std::initializer_list<std::string_view> names) {
  return given && oneOf(*given, names) ? *given : "UNKNOWN";
}

// Out-of-range parts are pulled to the nearest bound, not rejected: -3 becomes 0 and 12000 becomes
// 9999.
std::int64_t clampPart(std::int64_t part) {
  return std::clamp<std::int64_t>(part, 0, 9999);
}

}  // namespace

LocalDiagnosticReport::LocalDiagnosticReport(const std::optional<std::string>& appVersion,
                                             const std::optional<std::string>& buildVersion,
                                             OSVersion os,
                                             const std::optional<std::string>& startup,
                                             const std::optional<std::string>& session,
                                             const std::optional<std::string>& capture,
                                             const std::optional<std::string>& summary)
    : appVersion_(version(appVersion)),
      buildVersion_(version(buildVersion)),
      os_{clampPart(os.major), clampPart(os.minor), clampPart(os.patch)},
      startup_(named(startup, {"CONFIGURATION_REQUIRED", "CHECKING", "WAITING_FOR_SERVER",
                               "RESTORING", "READY"})),
      session_(named(session,
                     {"signedOut", "active", "refreshing", "reloginRequired", "storageFailure"})),
      capture_(
          named(capture, {"IDLE", "REQUESTING_PERMISSION", "STARTING", "RECORDING", "NETWORK_WAIT",
                          "PAUSED", "FINALIZING", "STOPPING", "COMPLETED", "ENDED", "ERROR"})),
      summary_(named(summary, {"IDLE", "QUEUED", "RUNNING", "READY", "FAILED"})) {}

LocalDiagnosticReport::OSVersion LocalDiagnosticReport::osVersionFrom(
    const std::string& versionID) {
  // The limit of two dots keeps `index` within the three parts, because versionText() alone would
  // let a fourth group through.
  if (!versionText(versionID) || std::count(versionID.begin(), versionID.end(), '.') > 2) return {};
  std::int64_t parts[3] = {0, 0, 0};
  std::size_t index = 0;
  // Leading zeros vanish and absent parts stay 0: "22.04" gives 22, 4, 0. The cap keeps any length
  // of digits from overflowing, as a step never exceeds 999999.
  for (char c : versionID) {
    if (c == '.') {
      index += 1;
    } else {
      // Past four digits the part is clamped anyway; stop growing it.
      parts[index] = std::min<std::int64_t>(parts[index] * 10 + (c - '0'), 99999);
    }
  }
  return {clampPart(parts[0]), clampPart(parts[1]), clampPart(parts[2])};
}

nlohmann::json LocalDiagnosticReport::projection() const {
  return {{"app_version", appVersion_},
          {"build_version", buildVersion_},
          {"capture", capture_},
          {"os_version", {{"major", os_.major}, {"minor", os_.minor}, {"patch", os_.patch}}},
          {"schema_version", 1},
          {"session", session_},
          {"startup", startup_},
          {"summary", summary_}};
}

std::string LocalDiagnosticReport::encoded() const {
  // Sorted keys are exactly the file's order, "os_version" inside included.
  std::string bytes = canonicalJSONData(projection());
  // A report of exactly `maximumBytes` still passes.
  if (bytes.size() > maximumBytes)
    throw LocalDiagnosticExportFailure(LocalDiagnosticExportFailure::Kind::invalid);
  return bytes;
}

}  // namespace norvale
