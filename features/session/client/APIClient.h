#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/check/WeakPtr.h"
#include "features/session/rules/NativeSessionClient.h"
#include "features/session/rules/OAuthTokens.h"
#include "features/session/rules/SessionState.h"

namespace norvale {

class APIClientTransport;
class Clock;
class Executor;
class GenericPasswordStore;
class HTTPTransport;

// The application's object for one signed-in session: it makes the session
// client, gives it HTTP clients of its own (APIClientTransport over
// transports nobody else uses: one for the JSON and binary exchanges, one for
// the note-image loader) and a refresh-token vault, and starts the session
// from login tokens or fixture tokens. One per session (a fixture
// launch, the restore of a production session, a completed login); a new
// session gets a new client. Features reach the service through `native()`
// (or call(), which also reports transport failures).
//
// - Main thread only, like the session client. Objects are told apart by
//   serial(), a number no other client of this process has.
// - Construction trusts its caller for the services it is given (the
//   transport is fresh and unshared, the secret store is present for
//   "keychain"); the parameters are checked: a bad storage kind, origin or
//   user id throws SessionFailure(invalidConfiguration), and the start's
//   errors pass through; no client results then.
// - Lifetime: the executor and the secret store outlive the client. It may
//   be destroyed while calls run: they then fail with SessionFailure::ended
//   (see NativeSessionClient), and the owner is not told.
// - `onConnectionFailure` is the owner's; the client only calls it from
//   call(), synchronously, before rethrowing. It may destroy the client.
class APIClient {
 public:
  // What one session is made from. `storage` is "keychain" or "memory",
  // exactly; `production` picks the production or the fixture vault
  // service and whether fixture tokens are used.
  struct Parameters {
    std::string url{};
    std::string userID{};
    std::string access{};
    std::optional<std::string> refresh{};
    std::int64_t expiresIn = 900;
    std::string storage{};
    bool production = false;
    std::optional<OAuthTokens> loginTokens{};
  };
  // What the application gives each client; the transports are fresh and
  // owned by the client from then on.
  struct Services {
    // The JSON, audio, transcript range and attachment exchanges.
    std::unique_ptr<HTTPTransport> session{};
    // Note image and folder document downloads; null leaves them
    // unavailable (they fail as the session client says).
    std::unique_ptr<HTTPTransport> imageSession{};
    // Where "keychain" storage keeps the refresh token; may be null for
    // "memory".
    std::shared_ptr<GenericPasswordStore> keychain{};
    // Where the token expiry is read; null: the executor's clock.
    const Clock* clock = nullptr;
  };
  using ConnectionFailureCallback = std::function<void(std::exception_ptr)>;
  using ConnectionSuccessCallback = std::function<void()>;

  // The secret store services that keep the refresh token.
  static constexpr const char* productionRefreshService = "jp.norvale-jp.production.refresh";
  static constexpr const char* fixtureRefreshService = "jp.norvale-jp.foundation.fixture.refresh";

  // With `loginTokens` the session adopts them; without them a non-production
  // client starts the fixture session from `access`, `refresh` and
  // `expiresIn`; a production client without them stays signedOut until its
  // owner calls native().restoreLogin().
  APIClient(Parameters parameters, Services services, Executor& executor);
  ~APIClient();
  APIClient(const APIClient&) = delete;
  APIClient& operator=(const APIClient&) = delete;

  // Empty when the client is made; the owner may install one.
  ConnectionFailureCallback onConnectionFailure;
  // Told after each call() or memoizedGet() that returned, so that a notice
  // of an earlier outage can go once the service answers again. Empty when
  // the client is made; called synchronously, and may end the client.
  ConnectionSuccessCallback onConnectionSuccess;

  // The normalised origin, "|", and the user's UUID in lower case: the key
  // of this account's per-device local data.
  const std::string& deviceScopeKey() const { return deviceScopeKey_; }
  const std::string& normalizedOrigin() const { return normalizedOrigin_; }
  NativeSessionClient& native() { return *native_; }
  const NativeSessionClient& native() const { return *native_; }
  SessionState state() const { return native_->state(); }
  std::uint64_t serial() const { return serial_; }

  // native().call(), except that an error ConnectionFailure::isTransport
  // accepts is first given to `onConnectionFailure` (when set), then
  // rethrown. Every other error passes through untouched.
  Task<nlohmann::json> call(std::string path, std::string method,
                            std::optional<nlohmann::json> body = std::nullopt,
                            std::optional<std::string> key = std::nullopt,
                            NativeSessionClient::Query query = {},
                            NativeSessionClient::BeforeDispatch beforeDispatch = {});

  // native().memoizedGet(), reporting errors as call() does.
  Task<std::shared_ptr<const nlohmann::json>> memoizedGet(
      std::string path, std::shared_ptr<ReplyMemo> memo,
      NativeSessionClient::BeforeDispatch beforeDispatch = {});

  // Ends this client for good, in this order: clears the session client's
  // state handler, drops `onConnectionFailure` and `onConnectionSuccess`, closes the session client
  // (the stored refresh token is kept) and invalidates both HTTP clients,
  // cancelling every exchange in flight. Idempotent.
  void close();

 private:
  std::string deviceScopeKey_;
  std::string normalizedOrigin_;
  std::uint64_t serial_;
  // Before `native_`: the session client holds them and goes first.
  std::unique_ptr<APIClientTransport> session_;
  std::unique_ptr<APIClientTransport> imageSession_;
  std::unique_ptr<NativeSessionClient> native_;
  // Turns null with the client, for calls that end after it.
  WeakPtrFactory<APIClient> weak_{this};
};

}  // namespace norvale
