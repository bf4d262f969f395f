#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/Clock.h"
#include "core/async/SharedTask.h"
#include "core/async/TaskScope.h"
#include "core/crypto/UUID.h"
#include "core/session/ContainerProjection.h"
#include "core/session/LogoutResult.h"
#include "core/session/NativeSessionLifetime.h"
#include "core/session/SessionState.h"
#include "platform/net/HTTPRequest.h"

namespace norvale {

class Executor;
class HTTPTransport;
class RefreshVault;
struct OAuthTokens;

// The one authenticated client of the remote service for one signed-in
// session. It owns the normalised service origin, the signed-in user, the
// access and refresh tokens with the access token's expiry, the vault that
// keeps the refresh token between runs, and the session state the
// application shows. Every feature reaches the service through call() (or
// containerCall()); the client refreshes the tokens (one shared refresh at a
// time), builds every request, sends it through the HTTP transport and reads
// replies strictly under their size bounds.
//
// Threads: the main thread only. Staleness is decided by `epoch` (the
// lifetime generation, moved by every start, end and reset of the session)
// and `tokenVersion` (moved by every token installation), compared after
// each suspension; nothing is locked.
//
// Lifetime: the transport, executor and clock must outlive the client, and
// the client must outlive every task still awaiting one of its operations
// (the owner closes it and destroys those tasks first). Destroying the
// client cancels a refresh in flight.
//
// Trust: replies are untrusted bytes, read only through StrictJSON and exact
// key checks. Tokens are secrets: they appear only in request headers and
// bodies and in the vault, never in an error text or a log.
//
// Callbacks: `onState` runs synchronously inside the operation that changed
// the state; it may read the client but must not start or end a session
// from inside the callback.
class NativeSessionClient {
 public:
  struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // absent: the item is sent as a bare name
    bool operator==(const QueryItem&) const = default;
  };
  using Query = std::vector<QueryItem>;
  // A caller's last check before a request leaves; throwing aborts the call
  // with that error. Runs on the main thread; may run more than once per call.
  using BeforeDispatch = std::function<void()>;
  using StateCallback = std::function<void(SessionState)>;

  // The most UTF-8 bytes of an access or refresh token.
  static constexpr std::size_t maximumTokenBytes = 20000;
  // The fixed lifetime of every access token the service grants.
  static constexpr Nanoseconds accessLifetime = std::chrono::seconds(900);
  // A token expiring within this margin is refreshed before a request.
  static constexpr Nanoseconds refreshMargin = std::chrono::seconds(30);

  // Throws SessionFailure::invalidConfiguration for an origin that
  // normalizedOrigin() refuses or a user id that is not a UUID.
  // `clock`: where the token expiry is read (the continuous clock); null
  // uses the executor's clock.
  NativeSessionClient(std::string_view url, std::string_view userID,
                      std::unique_ptr<RefreshVault> vault, HTTPTransport& transport,
                      Executor& executor, const Clock* clock = nullptr);
  ~NativeSessionClient();
  NativeSessionClient(const NativeSessionClient&) = delete;
  NativeSessionClient& operator=(const NativeSessionClient&) = delete;

  // The origin as scheme, "://", lower-case host and a non-default port:
  // https with any host, http only with "127.0.0.1"; no user, password,
  // query, fragment or path beyond "/". Anything else throws
  // SessionFailure::invalidConfiguration.
  static std::string normalizedOrigin(std::string_view url);

  SessionState state() const { return state_; }
  bool pilotActive() const { return pilotActive_; }
  const std::string& origin() const { return origin_; }
  // Lower-case canonical UUID.
  const std::string& userID() const { return userID_; }
  NativeSessionLifetime lifetimeIdentity() const { return {lifetimeOwner_, epoch_}; }
  void setOnState(StateCallback callback) { onState_ = std::move(callback); }

  // A development session from given tokens. `expiresIn` must be 1 ... 900
  // seconds and `access` at most 20000 bytes (else invalidConfiguration,
  // nothing changed). A given refresh token is stored; with only an access
  // token the stored one is deleted; with neither, the stored one is used.
  // Vault failures end the session (storageFailure) and throw
  // KeychainFailure or SessionFailure::storage.
  void startFixture(const std::string& access, const std::optional<std::string>& refresh,
                    std::int64_t expiresIn);
  // Installs a completed login's tokens. Another user's tokens throw
  // SessionFailure::invalidTokens with no effect; a vault failure ends the
  // session (storageFailure) and throws.
  void adoptLogin(const OAuthTokens& tokens);
  // Ends this lifetime: cancels a refresh in flight, forgets the tokens,
  // state signedOut. The stored refresh token is kept.
  void close();

  // Starts a production session from the stored refresh token. False when
  // none is stored (state signedOut); true once the refresh installed fresh
  // tokens; a refresh failure passes through (the session has ended then).
  Task<bool> restoreLogin();
  // Ends the session locally at once (stored token deleted), then tells the
  // service. Never fails.
  Task<LogoutResult> logout();

  // One authorised JSON request: `path` under "/v1/", the body written as
  // canonical JSON, `key` sent as "Idempotency-Key". Refreshes the tokens
  // first when they expire within 30 s. On a 401 it refreshes once and sends
  // again once when the request is a read (GET, HEAD), carries a key, or is
  // one of the read-only queries sent with POST; any other 401, or a second
  // one, ends the session (reloginRequired). Returns the reply's top-level
  // JSON object. Throws HTTPFailure for refusals and invalid replies,
  // SessionFailure (invalidConfiguration for a bad path, ended when the
  // session ended or changed meanwhile), the transport's errors unchanged,
  // the parser's errors, and whatever `beforeDispatch` throws.
  Task<nlohmann::json> call(std::string path, std::string method,
                            std::optional<nlohmann::json> body = std::nullopt,
                            std::optional<std::string> key = std::nullopt, Query query = {},
                            BeforeDispatch beforeDispatch = {});
  // call() for the container endpoints only, asking for `projection`.
  // Anything outside those endpoints throws invalidConfiguration unsent.
  Task<nlohmann::json> containerCall(std::string path, std::string method,
                                     std::optional<nlohmann::json> body,
                                     std::optional<std::string> key, Query query,
                                     ContainerProjection projection,
                                     BeforeDispatch beforeDispatch = {});

 private:
  // The reply as the JSON transport hands it over: a 2xx body collected
  // under its bound, or the reduced error body of any other status.
  struct RawReply {
    std::string body;
    int status = 0;
  };

  // Builds every request of the client. Throws invalidConfiguration for a
  // path outside "/v1/" or one holding "..", "?" or "#".
  HTTPRequest request(std::string_view path, std::string_view method,
                      const std::optional<std::string>& data, const std::optional<std::string>& key,
                      std::string_view bearer, const Query& query) const;
  Task<RawReply> exchange(HTTPRequest request);

  Task<nlohmann::json> jsonCall(std::string path, std::string method,
                                std::optional<nlohmann::json> body, std::optional<std::string> key,
                                Query query, BeforeDispatch beforeDispatch,
                                ContainerProjection projection);
  nlohmann::json decodeResponse(const std::string& path, const std::string& method,
                                const Query& query, const RawReply& reply) const;
  static bool retryableReadOnlyPost(std::string_view path, std::string_view method,
                                    const Query& query);

  Task<void> refreshSession();
  Task<void> refreshBody(std::int64_t epoch, std::string token);
  void install(const nlohmann::json& grant);

  bool usable() const;
  Nanoseconds now() const;
  void setState(SessionState state);
  void terminate(SessionState state);
  // Moves to a new lifetime: epoch, refresh cancelled, tokens forgotten.
  void resetLifetime();
  [[noreturn]] void endForVault(std::exception_ptr error);

  SessionState state_ = SessionState::signedOut;
  bool pilotActive_ = false;
  StateCallback onState_;
  std::string origin_;
  std::string userID_;
  std::unique_ptr<RefreshVault> vault_;
  HTTPTransport& transport_;
  const Clock& clock_;
  std::string access_;
  std::string refresh_;
  // On the continuous clock; the distant past until a token is installed.
  Nanoseconds expiry_ = Nanoseconds::min();
  crypto::UUID lifetimeOwner_;
  std::int64_t epoch_ = 0;
  std::int64_t tokenVersion_ = 0;
  SharedTask<void> refreshTask_;
  // Last: destroyed first, so a refresh frame never outlives the fields.
  TaskScope scope_;
};

}  // namespace norvale
