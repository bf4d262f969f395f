#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/files/LaunchEnvironment.h"

namespace norvale {

// Which service origin the application talks to, in which workspace and in
// which mode, decided once at start. The route comes from the launch
// environment when any of its five override variables ("NORVALE_API_URL",
// "NORVALE_WORKSPACE_ID", "NORVALE_LAUNCH_MODE", "NORVALE_SESSION_MODE",
// "NORVALE_WORKSPACE_MODE") is set, whatever its value, and otherwise from
// the installation's launch settings ("NorvaleAPIOrigin",
// "NorvaleWorkspaceID", "NorvaleLaunchMode", "NorvaleWorkspaceMode"). Every
// candidate route is validated and normalised the same way and refused as a
// whole when anything in it is malformed, so a configuration is either
// complete and valid or not made at all.
//
// `durable` says whether the route is the signed installation's own: true
// when `signedBundle` is true and the route in force equals the settings'
// route (with an environment override: only when both routes agree in every
// field).
//
// Both inputs are untrusted. An immutable value; any thread.
class NativeLaunchConfiguration {
 public:
  enum class Mode { production, local };
  enum class WorkspaceMode { fixed, personalDiscovery };

  // "PRODUCTION", "LOCAL"; "FIXED", "PERSONAL_DISCOVERY".
  static std::string_view rawValue(Mode mode);
  static std::string_view rawValue(WorkspaceMode workspaceMode);
  // Exact, case-sensitive matches of the raw values.
  static std::optional<Mode> modeFromRawValue(std::string_view text);
  static std::optional<WorkspaceMode> workspaceModeFromRawValue(std::string_view text);

  // `bundle`: the launch settings object (an empty object when there are
  // none; any other JSON value counts as empty). Throws
  // SessionFailure(invalidConfiguration) when no valid route results.
  NativeLaunchConfiguration(const LaunchEnvironment& environment, const nlohmann::json& bundle,
                            bool signedBundle);

  WorkspaceMode workspaceMode() const { return workspaceMode_; }
  // Lower-case scheme and host, the port unless it is 443 with "https", no
  // path and no trailing "/": "http://127.0.0.1:4317".
  const std::string& origin() const { return origin_; }
  // A canonical lower-case UUID for `fixed`; empty for `personalDiscovery`.
  const std::string& workspace() const { return workspace_; }
  Mode mode() const { return mode_; }
  bool durable() const { return durable_; }

  bool operator==(const NativeLaunchConfiguration&) const = default;

 private:
  WorkspaceMode workspaceMode_ = WorkspaceMode::fixed;
  std::string origin_;
  std::string workspace_;
  Mode mode_ = Mode::production;
  bool durable_ = false;
};

}  // namespace norvale
