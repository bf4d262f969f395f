#include "features/launch/rules/NativeLaunchConfiguration.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/text/ASCII.h"
#include "base/text/URLParts.h"
#include "features/launch/rules/LaunchConfigurationChecks.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {

namespace {

using Mode = NativeLaunchConfiguration::Mode;
using WorkspaceMode = NativeLaunchConfiguration::WorkspaceMode;

using launch::kMaxOriginBytes;
// The one address the local backend listens on.
constexpr std::string_view kLocalBackendOrigin = "http://127.0.0.1:4317";
constexpr std::string_view kLocalSessionMode = "oauth-local";

struct Route {
  std::string origin;
  std::string workspace;
  Mode mode = Mode::production;
  WorkspaceMode workspaceMode = WorkspaceMode::fixed;

  bool operator==(const Route&) const = default;
};

using launch::refuse;

using ascii::isAlpha;
using ascii::isDigit;
using ascii::isHexDigit;
using ascii::lower;

std::string lowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = lower(c);
  return result;
}

// Printable ASCII without space, "\" or "%": no escapes to decode, nothing
// for a URL parser to repair.
bool isPlainOriginText(std::string_view text) {
  if (text.size() > kMaxOriginBytes) return false;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E || c == '\\' || c == '%') return false;
  }
  return true;
}

// A registered name: unreserved characters and sub-delimiters.
bool isRegisteredNameText(std::string_view host) {
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=";
  for (char c : host)
    if (!isAlpha(c) && !isDigit(c) && kAllowed.find(c) == std::string_view::npos) return false;
  return true;
}

// "[...]" holding an IPv6 address (hex digits, ":" and a dotted tail).
bool isIPLiteralText(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  for (char c : host.substr(1, host.size() - 2))
    if (!isHexDigit(c) && c != ':' && c != '.') return false;
  return true;
}

// The origin normalised (lower-case scheme and host, no path, the port
// unless it is https's 443), or nothing when it is not a bare http or https
// origin: a user, password, query, fragment or path other than "/" refuses
// it, as does a missing scheme or host or a port outside 1 ... 65535.
std::optional<std::string> normalizedLaunchOrigin(std::string_view text) {
  const std::optional<URLParts> parts = splitURL(text);
  if (!parts) return std::nullopt;
  const std::string scheme = lowercased(parts->scheme);
  // Whatever follows the authority is a path, a query or a fragment; only an
  // empty path or "/" is an origin.
  if (parts->query || parts->fragment || (!parts->path.empty() && parts->path != "/"))
    return std::nullopt;
  if (parts->userInfo) return std::nullopt;
  const std::string_view host = parts->host;
  if (parts->ipLiteral ? !isIPLiteralText(host) : !isRegisteredNameText(host)) return std::nullopt;
  if (host.empty()) return std::nullopt;

  if (scheme != "https" && scheme != "http") return std::nullopt;

  std::optional<std::uint16_t> port;
  if (parts->port) {
    // A port separator without digits is no port a URL can carry.
    port = portNumber(*parts->port);
    if (!port) return std::nullopt;
  }

  std::string normalized = scheme + "://" + lowercased(host);
  if (port && !(scheme == "https" && *port == 443)) normalized += ":" + std::to_string(*port);
  return normalized;
}

// Validates one candidate route; every refusal throws
// SessionFailure(invalidConfiguration).
Route route(const std::optional<std::string>& origin, const std::optional<std::string>& workspace,
            const std::optional<std::string>& modeText,
            const std::optional<std::string>& workspaceModeText) {
  if (!origin) refuse();
  const std::optional<Mode> mode =
      NativeLaunchConfiguration::modeFromRawValue(modeText.value_or("PRODUCTION"));
  if (!mode) refuse();
  const std::optional<WorkspaceMode> workspaceMode =
      NativeLaunchConfiguration::workspaceModeFromRawValue(workspaceModeText.value_or("FIXED"));
  if (!workspaceMode) refuse();
  if (!isPlainOriginText(*origin)) refuse();

  Route result;
  result.mode = *mode;
  result.workspaceMode = *workspaceMode;
  if (*workspaceMode == WorkspaceMode::personalDiscovery) {
    // The workspace is found after login, which only the production service
    // offers.
    if (*mode != Mode::production || workspace) refuse();
  } else {
    if (!workspace) refuse();
    const std::optional<crypto::UUID> uuid = crypto::UUID::parse(*workspace);
    if (!uuid || uuid->lowercaseString() != *workspace) refuse();
    result.workspace = *workspace;
  }

  std::optional<std::string> normalized = normalizedLaunchOrigin(*origin);
  if (!normalized) refuse();
  if (*mode == Mode::local) {
    if (*origin != kLocalBackendOrigin) refuse();
  } else if (!normalized->starts_with("https://")) {
    refuse();
  }
  result.origin = std::move(*normalized);
  return result;
}

std::optional<std::string> stringSetting(const nlohmann::json& bundle, const char* key) {
  auto it = bundle.find(key);
  if (it == bundle.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The installation's own route, or nothing when its settings do not make a
// valid one. Never throws.
std::optional<Route> bundleRoute(const nlohmann::json& bundle) {
  if (!bundle.is_object()) return std::nullopt;
  for (const char* key : {"NorvaleLaunchMode", "NorvaleWorkspaceMode", "NorvaleWorkspaceID"}) {
    auto it = bundle.find(key);
    if (it != bundle.end() && !it->is_string()) return std::nullopt;
  }
  try {
    return route(
        stringSetting(bundle, "NorvaleAPIOrigin"), stringSetting(bundle, "NorvaleWorkspaceID"),
        stringSetting(bundle, "NorvaleLaunchMode"), stringSetting(bundle, "NorvaleWorkspaceMode"));
  } catch (const SessionFailure&) {
    return std::nullopt;
  }
}

// The route the environment overrides with, nothing when it sets none of the
// variables; a malformed override throws.
std::optional<Route> environmentRoute(const LaunchEnvironment& environment) {
  const std::optional<std::string> apiURL = environment("NORVALE_API_URL");
  const std::optional<std::string> workspaceID = environment("NORVALE_WORKSPACE_ID");
  const std::optional<std::string> launchMode = environment("NORVALE_LAUNCH_MODE");
  const std::optional<std::string> sessionMode = environment("NORVALE_SESSION_MODE");
  const std::optional<std::string> workspaceMode = environment("NORVALE_WORKSPACE_MODE");
  if (!apiURL && !workspaceID && !launchMode && !sessionMode && !workspaceMode) return std::nullopt;

  std::optional<std::string> mode = launchMode;
  if (sessionMode) {
    if (*sessionMode != kLocalSessionMode) refuse();
    if (launchMode && *launchMode != "LOCAL") refuse();
    mode = "LOCAL";
  }
  return route(apiURL, workspaceID, mode, workspaceMode);
}

}  // namespace

std::string_view NativeLaunchConfiguration::rawValue(Mode mode) {
  return mode == Mode::local ? "LOCAL" : "PRODUCTION";
}

std::string_view NativeLaunchConfiguration::rawValue(WorkspaceMode workspaceMode) {
  return workspaceMode == WorkspaceMode::personalDiscovery ? "PERSONAL_DISCOVERY" : "FIXED";
}

std::optional<NativeLaunchConfiguration::Mode> NativeLaunchConfiguration::modeFromRawValue(
    std::string_view text) {
  if (text == "PRODUCTION") return Mode::production;
  if (text == "LOCAL") return Mode::local;
  return std::nullopt;
}

std::optional<NativeLaunchConfiguration::WorkspaceMode>
NativeLaunchConfiguration::workspaceModeFromRawValue(std::string_view text) {
  if (text == "FIXED") return WorkspaceMode::fixed;
  if (text == "PERSONAL_DISCOVERY") return WorkspaceMode::personalDiscovery;
  return std::nullopt;
}

NativeLaunchConfiguration::NativeLaunchConfiguration(const LaunchEnvironment& environment,
                                                     const nlohmann::json& bundle,
                                                     bool signedBundle) {
  // The settings' route is worked out every time: an override is durable
  // only when it repeats it.
  const std::optional<Route> fromBundle = bundleRoute(bundle);
  const std::optional<Route> fromEnvironment = environmentRoute(environment);
  Route chosen;
  if (fromEnvironment) {
    chosen = *fromEnvironment;
    durable_ = signedBundle && fromBundle && *fromBundle == *fromEnvironment;
  } else {
    if (!fromBundle) refuse();
    chosen = *fromBundle;
    durable_ = signedBundle;
  }
  workspaceMode_ = chosen.workspaceMode;
  origin_ = std::move(chosen.origin);
  workspace_ = std::move(chosen.workspace);
  mode_ = chosen.mode;
}

}  // namespace norvale
