#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// The small local diagnostic report: version numbers and the names of a few
// states, nothing else (no note content, account data or identifiers).
// Every input is normalised to a closed vocabulary: what does not fit reads
// "UNKNOWN", so the file can never carry anything else. An immutable value.
class LocalDiagnosticReport {
 public:
  static constexpr std::size_t maximumBytes = 16384;

  struct OSVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    bool operator==(const OSVersion&) const = default;
  };

  LocalDiagnosticReport(const std::optional<std::string>& appVersion,
                        const std::optional<std::string>& buildVersion, OSVersion os,
                        const std::optional<std::string>& startup,
                        const std::optional<std::string>& session,
                        const std::optional<std::string>& capture,
                        const std::optional<std::string>& summary);

  // "1.2.3" from an /etc/os-release VERSION_ID text ("12" gives 12.0.0);
  // zeros when it is not one to three dot-separated digit groups.
  static OSVersion osVersionFrom(const std::string& versionID);

  // The file's bytes: one line of compact JSON with sorted keys. Throws
  // LocalDiagnosticExportFailure(invalid) past `maximumBytes`.
  std::string encoded() const;
  // The same eight keys for the shell state.
  nlohmann::json projection() const;

  const std::string& appVersion() const { return appVersion_; }
  const std::string& buildVersion() const { return buildVersion_; }
  const OSVersion& osVersion() const { return os_; }
  const std::string& startup() const { return startup_; }
  const std::string& session() const { return session_; }
  const std::string& capture() const { return capture_; }
  const std::string& summary() const { return summary_; }

  bool operator==(const LocalDiagnosticReport&) const = default;

 private:
  std::string appVersion_;
  std::string buildVersion_;
  OSVersion os_;
  std::string startup_;
  std::string session_;
  std::string capture_;
  std::string summary_;
};

}  // namespace norvale
