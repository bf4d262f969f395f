/*
 * Chooses the configured streaming origin and rewrites it in one normal form. resolve() settles on
 * a single source, the environment or the launch settings, and passes its text to
 * normalizedOrigin(), which refuses anything beyond a scheme, a host and a port. The result is
 * built from the checked parts rather than copied from the input, so different spellings of one
 * origin give the same text.
 */
#include "features/launch/rules/DirectSttEndpoint.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/text/ASCII.h"
#include "base/text/URLParts.h"
#include "features/launch/rules/LaunchConfigurationChecks.h"

namespace norvale {

namespace {

using launch::kMaxOriginBytes;

bool isHostText(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host)
    if (!ascii::isAlpha(c) && !ascii::isDigit(c) && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

std::optional<std::string> DirectSttEndpoint::normalizedOrigin(std::string_view text,
                                                               Deployment deployment) {
  // The length is checked first, which bounds the work of the steps below.
  if (text.size() > kMaxOriginBytes) return std::nullopt;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Leaves printable ASCII without the space. With '%' refused as well, no escape can hide a
    // character from the host check.
    if (byte < 0x21 || byte > 0x7E || c == '%' || c == '\\') return std::nullopt;
  }
  const std::optional<URLParts> parts = splitURL(text);
  if (!parts || parts->userInfo || parts->query || parts->fragment || parts->ipLiteral)
    return std::nullopt;
  // A single trailing slash is accepted and dropped from the result.
  if (!parts->path.empty() && parts->path != "/") return std::nullopt;
  if (!isHostText(parts->host)) return std::nullopt;
  std::string host;
  for (char c : parts->host) host += ascii::lower(c);
  std::string scheme;
  for (char c : parts->scheme) scheme += ascii::lower(c);

  std::optional<std::uint16_t> port;
  if (parts->port) {
    port = portNumber(*parts->port);
    // A port that is present but unusable refuses the origin; it is not treated as absent.
    if (!port) return std::nullopt;
  }
  if (scheme == "wss") {
    std::string origin = "wss://" + host;
    if (port && *port != 443) origin += ":" + std::to_string(*port);
    return origin;
  }
  // Plain WebSocket only to the loopback double of a development run: the
  // token and the audio would otherwise cross the network in clear.
  if (scheme == "ws" && deployment == Deployment::development && host == "127.0.0.1" && port)
    return "ws://127.0.0.1:" + std::to_string(*port);
  return std::nullopt;
}

std::optional<std::string> DirectSttEndpoint::resolve(const LaunchEnvironment& environment,
                                                      const nlohmann::json& launchSettings,
                                                      Deployment deployment) {
  if (deployment == Deployment::development) {
    // Once the variable is found it decides alone: if its value is refused, the settings are not
    // tried.
    if (std::optional<std::string> fromEnvironment = environment("NORVALE_DIRECT_STT_ORIGIN"))
      return normalizedOrigin(*fromEnvironment, deployment);
  }
  if (!launchSettings.is_object()) return std::nullopt;
  const auto it = launchSettings.find("NorvaleDirectSttOrigin");
  // get_ref throws on a value of another type, so the type is checked before it.
  if (it == launchSettings.end() || !it->is_string()) return std::nullopt;
  return normalizedOrigin(it->get_ref<const std::string&>(), deployment);
}

}  // namespace norvale
