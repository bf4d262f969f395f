/*
 * Answers the two steps of a browser sign-in without contacting an identity provider. The start
 * request stores a flow with the client's PKCE challenge and returns an authorization URL that
 * already carries the flow's ID and one-time code. The exchange request redeems the flow with that
 * code and the matching verifier, then registers new tokens with SessionAccounts, so the other
 * routes sharing those accounts can know the user. Handlers and tests share the flows, the user
 * and the grant count through LoginFlows, whose mutex guards them.
 */
#include "service-double/LoginRoutes.h"

#include <glib.h>

#include <ctime>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "platform/glib/GLibPtr.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

constexpr std::int64_t kFlowLifetimeSeconds = 600;
constexpr const char* kMicrosoftTenant = "9188040d-6c67-4c5b-b112-36a304b66dad";

// Monotonic time, so a change of the system clock neither expires a flow nor prolongs it.
std::int64_t monotonicSeconds() {
  return g_get_monotonic_time() / G_USEC_PER_SEC;
}

// An empty text passes, so the caller has to check the length itself.
bool isBase64URL(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Turns standard base64 into the URL alphabet without padding: 32 bytes give 44 characters ending
// in one "=", so 43 remain.
std::string base64URL(const guchar* bytes, gsize length) {
  std::string text = GCharPtr::adopt(g_base64_encode(bytes, length)).get();
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// The S256 method of PKCE: the SHA-256 of the verifier's characters in base64url. The result is
// directly comparable with the challenge given at the start.
std::string s256(const std::string& verifier) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(verifier.data()),
                    static_cast<gssize>(verifier.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  return base64URL(digest, length);
}

// 32 random bytes as 43 base64url characters. Not secret: a test tool.
std::string randomCode() {
  guchar bytes[32];
  // The upper bound is exclusive, so 256 lets a byte take the values 0 to 255.
  for (guchar& byte : bytes) byte = static_cast<guchar>(g_random_int_range(0, 256));
  return base64URL(bytes, sizeof bytes);
}

std::string newFlowID() {
  return GCharPtr::adopt(g_uuid_string_random()).get();
}

// UTC with a literal "Z": 0 becomes "1970-01-01T00:00:00Z", 20 characters, which fits the buffer.
std::string internetDateTime(std::time_t seconds) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string queryEscaped(const std::string& text) {
  return GCharPtr::adopt(g_uri_escape_string(text.c_str(), nullptr, FALSE)).get();
}

// Providers other than "GOOGLE" get the Microsoft page, so startReply has to admit no third name.
// The flow ID and the code go in unescaped, as a UUID and base64url text hold nothing a query
// would need escaped.
std::string authorizationURL(const LoginFlows::Flow& flow) {
  const std::string page = flow.provider == "GOOGLE"
                               ? std::string("https://accounts.google.com/o/oauth2/v2/auth")
                               : "https://login.microsoftonline.com/" +
                                     std::string(kMicrosoftTenant) + "/oauth2/v2.0/authorize";
  const std::string callback =
      "http://127.0.0.1:" + std::to_string(flow.loopbackPort) + "/callback";
  return page + "?client_id=norvale-service-double&response_type=code&redirect_uri=" +
         queryEscaped(callback) + "&state=" + flow.flowID + "&one_time_code=" + flow.oneTimeCode;
}

// The body as an object with exactly the keys `names`; nothing otherwise.
std::optional<nlohmann::json> exactObject(const Request& request,
                                          std::initializer_list<const char*> names) {
  // A parse failure yields a discarded value instead of an exception and falls out as no object.
  // Equal size plus the presence of each distinct name proves there is no extra key.
  nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || body.size() != names.size()) return std::nullopt;
  for (const char* name : names)
    if (!body.contains(name)) return std::nullopt;
  return body;
}

Reply startReply(LoginFlows& flows, const Request& request) {
  const auto body =
      exactObject(request, {"callback_kind", "client_challenge", "loopback_port", "provider"});
  if (!body) return Reply::error(400, "INVALID_REQUEST");
  // These lookups are on a const object, where a missing key is undefined behaviour; exactObject
  // has made sure that all four exist.
  const nlohmann::json& kind = (*body)["callback_kind"];
  const nlohmann::json& challenge = (*body)["client_challenge"];
  const nlohmann::json& port = (*body)["loopback_port"];
  const nlohmann::json& provider = (*body)["provider"];
  // Comparing JSON values also turns away other types, so provider is known to be a string when it
  // is read below.
  if (kind != "MAC_LOOPBACK" || (provider != "GOOGLE" && provider != "MICROSOFT"))
    return Reply::error(400, "INVALID_REQUEST");
  // 5000.0 is refused as it is not an integer. An unsigned number too large for int64 converts to
  // a negative one and fails the lower bound.
  if (!port.is_number_integer() || port.get<std::int64_t>() < 1 || port.get<std::int64_t>() > 65535)
    return Reply::error(400, "INVALID_REQUEST");
  // 43 characters are what a SHA-256 digest takes in base64url. The type check must come first,
  // since get_ref throws on a value that is no string.
  if (!challenge.is_string() || challenge.get_ref<const std::string&>().size() != 43 ||
      !isBase64URL(challenge.get_ref<const std::string&>()))
    return Reply::error(400, "INVALID_PKCE");
  const LoginFlows::Flow flow = flows.start(provider.get<std::string>(),
                                            challenge.get<std::string>(), port.get<std::int64_t>());
  // "expires_at" is wall-clock time for the client to read; redeem() goes by the monotonic
  // deadline stored in the flow.
  return Reply::json(200,
                     {{"flow_id", flow.flowID},
                      {"authorization_url", authorizationURL(flow)},
                      {"expires_at", internetDateTime(std::time(nullptr) + kFlowLifetimeSeconds)}});
}

Reply exchangeReply(LoginFlows& flows, SessionAccounts& accounts, const Request& request) {
  const auto body = exactObject(request, {"code_verifier", "flow_id", "one_time_code"});
  if (!body) return Reply::error(400, "INVALID_REQUEST");
  // get<std::string>() throws on another type, so a number or null is answered with 400 here.
  for (const char* name : {"code_verifier", "flow_id", "one_time_code"})
    if (!(*body)[name].is_string()) return Reply::error(400, "INVALID_REQUEST");
  switch (flows.redeem((*body)["flow_id"].get<std::string>(),
                       (*body)["one_time_code"].get<std::string>(),
                       (*body)["code_verifier"].get<std::string>())) {
    case LoginFlows::Redemption::granted:
      break;
    case LoginFlows::Redemption::expired:
      return Reply::error(400, "FLOW_EXPIRED");
    // An unknown or used flow and a wrong code or verifier get the same answer, so a client cannot
    // tell these cases apart.
    case LoginFlows::Redemption::unknownFlow:
    case LoginFlows::Redemption::refused:
      return Reply::error(400, "INVALID_EXCHANGE");
  }
  // Read only after a granted redemption, which has raised the count that serves as serial; the
  // first sign-in gets "login-access-1" and "login-refresh-1".
  const LoginFlows::Identity identity = flows.grantIdentity();
  const std::string access = "login-access-" + std::to_string(identity.serial);
  const std::string refresh = "login-refresh-" + std::to_string(identity.serial);
  accounts.addAccessToken(access, identity.userID);
  accounts.addRefreshToken(refresh, identity.userID, identity.pilotStatus);
  return Reply::json(200, {{"access_token", access},
                           {"refresh_token", refresh},
                           {"expires_in", 900},
                           {"user_id", identity.userID},
                           {"pilot_status", identity.pilotStatus}});
}

}  // namespace

// Takes effect for exchanges from now on, including flows already started, because the identity is
// read at the exchange and not at the start.
void LoginFlows::setUser(std::string userID, std::string pilotStatus) {
  std::lock_guard lock(mutex_);
  userID_ = std::move(userID);
  pilotStatus_ = std::move(pilotStatus);
}

std::string LoginFlows::userID() const {
  std::lock_guard lock(mutex_);
  return userID_;
}

std::vector<LoginFlows::Flow> LoginFlows::flows() const {
  std::lock_guard lock(mutex_);
  std::vector<Flow> result;
  for (const Entry& entry : entries_) result.push_back(entry.flow);
  return result;
}

std::size_t LoginFlows::grants() const {
  std::lock_guard lock(mutex_);
  return grants_;
}

LoginFlows::Flow LoginFlows::start(std::string provider, std::string challenge,
                                   std::int64_t loopbackPort) {
  Entry entry;
  // The last field is spent: a new flow has not been redeemed.
  entry.flow = Flow{newFlowID(),  std::move(provider), std::move(challenge),
                    loopbackPort, randomCode(),        false};
  entry.expiresAt = monotonicSeconds() + kFlowLifetimeSeconds;
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
  return entry.flow;
}

// Gives a flow one attempt, whatever its outcome. A wrong code uses it up, and a second try with
// the right code gets unknownFlow.
LoginFlows::Redemption LoginFlows::redeem(const std::string& flowID, const std::string& code,
                                          const std::string& verifier) {
  std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    if (entry.flow.flowID != flowID) continue;
    if (entry.flow.spent) return Redemption::unknownFlow;
    entry.flow.spent = true;
    // Checked before the code, so a late attempt reports expired even if the code is wrong too.
    // The deadline itself still counts as in time: a flow started at second 100 is accepted at 700
    // and expired at 701.
    if (monotonicSeconds() > entry.expiresAt) return Redemption::expired;
    if (code != entry.flow.oneTimeCode || s256(verifier) != entry.flow.challenge)
      return Redemption::refused;
    ++grants_;
    return Redemption::granted;
  }
  return Redemption::unknownFlow;
}

// Takes user, status and serial under one lock, so setUser cannot change the user between the
// fields.
LoginFlows::Identity LoginFlows::grantIdentity() {
  std::lock_guard lock(mutex_);
  return Identity{userID_, pilotStatus_, grants_};
}

std::shared_ptr<LoginFlows> installLoginRoutes(ServiceDouble& service,
                                               std::shared_ptr<SessionAccounts> accounts) {
  auto flows = std::make_shared<LoginFlows>();
  // Without accounts from the caller the exchange still works, but its tokens go into a store that
  // only this route holds.
  if (!accounts) accounts = std::make_shared<SessionAccounts>();
  service.route("POST", "/v1/auth/start",
                [flows](const Request& request) { return startReply(*flows, request); });
  // The handlers own shared pointers, so flows and accounts stay alive for as long as the routes
  // do, even if the caller drops the returned object.
  service.route("POST", "/v1/auth/exchange", [flows, accounts](const Request& request) {
    return exchangeReply(*flows, *accounts, request);
  });
  return flows;
}

}  // namespace norvale::servicedouble
