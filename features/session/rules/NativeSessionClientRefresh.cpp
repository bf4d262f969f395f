// NativeSessionClient's token refresh, login restore and logout.

#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/async/Task.h"
#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "base/log/Log.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/KeychainFailure.h"
#include "features/session/rules/NativeJSONResponseBounds.h"
#include "features/session/rules/NativeSessionClient.h"
#include "features/session/rules/NativeSessionClientInternal.h"
#include "features/session/rules/OAuthTokens.h"
#include "features/session/rules/RefreshVault.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/net/HTTPTransport.h"
#include "platform/net/TransportError.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = SessionFailure::Kind;

using sessionclient::fail;
using sessionclient::isSuccess;
using sessionclient::rethrowVaultError;

// Refuses a null pointer first, so the size is read from a real string. A token of exactly
// maximumTokenBytes passes, and one byte more fails.
bool validToken(const std::string* token) {
  return token && !token->empty() && token->size() <= NativeSessionClient::maximumTokenBytes;
}

// Failures of the request that prove the service never received it: the
// refresh token it carried is still unused.
bool neverReachedService(const std::exception_ptr& error) {
  const auto* transport = exceptionAs<TransportError>(error);
  if (transport == nullptr) return false;
  // The kinds listed fail before a connection exists. Any other kind, such as timedOut, may mean
  // that the service has already used the token, so the answer is false.
  switch (transport->kind()) {
    case TransportErrorKind::cannotConnectToHost:
    case TransportErrorKind::notConnectedToInternet:
    case TransportErrorKind::cannotFindHost:
    case TransportErrorKind::dnsLookupFailed:
      return true;
    default:
      return false;
  }
}

// Covers both forms in which rethrowVaultError reports a vault error, so that refreshBody can end
// in storageFailure rather than reloginRequired.
bool isVaultFailure(const std::exception_ptr& error) {
  if (exceptionIs<KeychainFailure>(error)) return true;
  const auto* failure = exceptionAs<SessionFailure>(error);
  return failure != nullptr && failure->kind() == Kind::storage;
}

}  // namespace

// --- Token refresh, restore and logout ----------------------------------

Task<void> NativeSessionClient::refreshSession() {
  // The first caller starts the refresh and later callers find refreshTask_ set and join it. A
  // second request with the same single-use token would fail, so this check and the assignment
  // below have no suspension between them.
  if (!refreshTask_.isValid()) {
    if (refresh_.empty() || !usable()) {
      terminate(SessionState::reloginRequired);
      fail(Kind::ended);
    }
    const std::int64_t epoch = epoch_;
    std::string token = refresh_;
    setState(SessionState::refreshing);
    refreshTask_ = SharedTask<void>(scope_, refreshBody(epoch, std::move(token)));
  }
  // A local copy is awaited because install and refreshBody clear refreshTask_ while the refresh
  // is still finishing.
  const SharedTask<void> running = refreshTask_;
  bool cancelled = false;
  try {
    co_await running;
  } catch (const CancellationError&) {
    // The refresh was cut short by a new lifetime of the session.
    cancelled = true;
  }
  if (cancelled) fail(Kind::ended);
}

Task<void> NativeSessionClient::refreshBody(std::int64_t epoch, std::string token) {
  std::exception_ptr error;
  bool restored = false;
  try {
    // Checked before the vault is touched: a body that starts late must not delete a token stored
    // by a newer lifetime.
    const bool cancelled = (co_await currentCancellation()).isCancelled();
    if (epoch_ != epoch || cancelled) fail(Kind::ended);
    // A rotated refresh token is single-use: once it is on its way it is
    // never stored again, so a lost reply cannot leave a spent token behind.
    try {
      vault_->remove();
    } catch (...) {
      rethrowVaultError(std::current_exception());
    }
    HTTPRequest outgoing =
        request("/v1/auth/refresh", "POST", canonicalJSONData(json{{"refresh_token", token}}),
                crypto::UUID::random().uppercaseString(), {}, {});
    std::optional<RawReply> reply;
    std::exception_ptr sendError;
    try {
      reply = co_await exchange(std::move(outgoing));
    } catch (...) {
      // Kept rather than handled here, so the code below can decide whether the token goes back
      // into the vault before the error travels on.
      sendError = std::current_exception();
    }
    if (sendError) {
      // A request that never reached the service leaves the token unspent:
      // a network outage must not cost the user the login.
      if (epoch_ == epoch && neverReachedService(sendError)) {
        try {
          vault_->write(token);
          // Set only after the write has succeeded. If the write throws, restored stays false and
          // the session ends as a storage failure.
          restored = true;
        } catch (...) {
          rethrowVaultError(std::current_exception());
        }
      }
      std::rethrow_exception(sendError);
    }
    // The session may have been closed or replaced during the exchange, and the reply then belongs
    // to nobody.
    if (epoch_ != epoch) fail(Kind::ended);
    if (!isSuccess(reply->status)) throw HTTPFailure::fromBody(reply->status, reply->body);
    if (reply->body.size() > NativeJSONResponseBounds::defaultBytes) throw HTTPFailure(0);
    json grant = StrictJSON::parse(reply->body, NativeJSONResponseBounds::defaultBytes);
    if (!grant.is_object()) throw HTTPFailure(0);
    install(grant);
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  // A stale refresh leaves here without touching refreshTask_ or the state, which now belong to
  // the newer lifetime.
  if (epoch_ != epoch) fail(Kind::ended);
  // Cleared before any state is reported, so the next refreshSession starts a new request instead
  // of joining this failed one.
  refreshTask_ = {};
  // The token is back in the vault and unspent, so the session stays active, but the callers still
  // get the transport error.
  if (restored) {
    setState(SessionState::active);
    std::rethrow_exception(error);
  }
  const bool cancelled = isCancellation(error);
  if (!cancelled) log::caught(log::Domain::session, "the session refresh failed; it ends", error);
  terminate(isVaultFailure(error) ? SessionState::storageFailure : SessionState::reloginRequired);
  if (cancelled) fail(Kind::ended);
  std::rethrow_exception(error);
}

// Checks the whole grant before changing anything, then writes the vault before the fields in
// memory. A failed write therefore leaves no new token in use that was not stored.
void NativeSessionClient::install(const json& grant) {
  if (!keys(grant, {"access_token", "refresh_token", "expires_in", "user_id", "pilot_status"}))
    fail(Kind::invalidTokens);
  const std::string* access = stringAt(grant, "access_token");
  const std::string* refresh = stringAt(grant, "refresh_token");
  const std::string* user = stringAt(grant, "user_id");
  const std::string* pilot = stringAt(grant, "pilot_status");
  if (!validToken(access) || !validToken(refresh) || !user || !pilot) fail(Kind::invalidTokens);
  // Only the integer 900 is accepted: 899, the text "900" and true all end as invalidTokens.
  if (integer(member(grant, "expires_in"), 0, kMaxSafeInteger) != 900) fail(Kind::invalidTokens);
  const auto uuid = crypto::UUID::parse(*user);
  // The parsed id is compared in lower case, so a reply in upper case still matches userID_, while
  // a valid id of another user is refused.
  if (!uuid || uuid->lowercaseString() != userID_) fail(Kind::invalidTokens);
  if (*pilot != "NONE" && *pilot != "ACTIVE" && *pilot != "REVOKED") fail(Kind::invalidTokens);
  try {
    vault_->write(*refresh);
  } catch (...) {
    rethrowVaultError(std::current_exception());
  }
  pilotActive_ = *pilot == "ACTIVE";
  access_ = *access;
  refresh_ = *refresh;
  expiry_ = now() + accessLifetime;
  ++tokenVersion_;
  refreshTask_ = {};
  setState(SessionState::active);
}

Task<bool> NativeSessionClient::restoreLogin() {
  return owned(restoreLoginBody());
}

// Starts a new lifetime, reads the vault and sends the stored token through the ordinary shared
// refresh. It returns false when nothing is stored, true after a refresh, and throws otherwise.
Task<bool> NativeSessionClient::restoreLoginBody() {
  resetLifetime();
  std::optional<std::string> stored;
  try {
    stored = vault_->read();
  } catch (...) {
    endForVault(std::current_exception());
  }
  // An absent token and a stored empty one are treated alike: both end signed out without a
  // request.
  refresh_ = stored.value_or("");
  if (refresh_.empty()) {
    setState(SessionState::signedOut);
    co_return false;
  }
  setState(SessionState::refreshing);
  // Taken after resetLifetime, so the comparison below notices only a change of lifetime that
  // happened during the refresh.
  const std::int64_t epoch = epoch_;
  std::exception_ptr error;
  try {
    co_await refreshSession();
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return true;
  // A refresh that never reached the service keeps the stored token and
  // leaves the lifetime usable, but this restore started no session: end it
  // as signed out with the token kept, as close() does, so a later restore
  // can try again.
  if (epoch == epoch_ && usable()) close();
  std::rethrow_exception(error);
}

Task<LogoutResult> NativeSessionClient::logout() {
  // Both tokens are copied before resetLifetime, because the service is told afterwards and the
  // request needs them.
  const std::string access = access_;
  const std::string refresh = refresh_;
  resetLifetime();
  LogoutResult result;
  try {
    vault_->remove();
    setState(SessionState::signedOut);
    result.localSecretRemoved = true;
  } catch (...) {
    // A failed delete changes the state and leaves localSecretRemoved unset, but the service is
    // still told, so the login can end there.
    setState(SessionState::storageFailure);
  }
  if (access.empty() || refresh.empty()) co_return result;
  try {
    result.remoteConfirmed = co_await owned(tellServiceOfLogout(access, refresh));
  } catch (...) {
    // The session has ended locally already; the service's answer is only
    // reported.
  }
  co_return result;
}

Task<bool> NativeSessionClient::tellServiceOfLogout(std::string access, std::string refresh) {
  HTTPRequest outgoing =
      request("/v1/auth/logout", "POST", canonicalJSONData(json{{"refresh_token", refresh}}),
              crypto::UUID::random().uppercaseString(), access, {});
  RawReply reply = co_await exchange(std::move(outgoing));
  // The size is tested before parsing, so an oversized body is not parsed. A body that is not JSON
  // makes the parse throw, which logout turns into an unconfirmed result.
  co_return isSuccess(reply.status) &&
      reply.body.size() <= NativeJSONResponseBounds::defaultBytes&& StrictJSON::parse(
                               reply.body, NativeJSONResponseBounds::defaultBytes)
                               .is_object();
}

}  // namespace norvale
