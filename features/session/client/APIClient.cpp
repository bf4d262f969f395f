#include "features/session/client/APIClient.h"

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/check/Verify.h"
#include "base/crypto/UUID.h"
#include "features/session/client/APIClientTransport.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/images/NativeNoteImageTransport.h"
#include "features/session/rules/KeychainRefreshVault.h"
#include "features/session/rules/RefreshVault.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {
namespace {

std::uint64_t nextSerial() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

[[noreturn]] void invalidConfiguration() {
  throw SessionFailure(SessionFailure::Kind::invalidConfiguration);
}

std::unique_ptr<RefreshVault> makeVault(const APIClient::Parameters& parameters,
                                        const std::string& origin,
                                        std::shared_ptr<GenericPasswordStore> keychain) {
  if (parameters.storage == "memory") return std::make_unique<MemoryRefreshVault>();
  VERIFY(keychain);
  return std::make_unique<KeychainRefreshVault>(std::move(keychain), origin, parameters.userID,
                                                parameters.production
                                                    ? APIClient::productionRefreshService
                                                    : APIClient::fixtureRefreshService);
}

// Awaits the call in a frame of its own, so that the error is looked at
// outside a handler before it is reported and rethrown. The client may be
// gone by then (a new session replaced it): `client` turns null. The handler is
// read when the failure arrives (close() may have dropped it meanwhile) and
// copied, because it may replace itself or end the client.
template <class T>
Task<T> reported(Task<T> call, WeakPtr<APIClient> weak) {
  std::exception_ptr error;
  std::optional<T> value;
  try {
    value.emplace(co_await std::move(call));
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) {
    APIClient* client = weak.get();
    if (client != nullptr && client->onConnectionSuccess) {
      const APIClient::ConnectionSuccessCallback handler = client->onConnectionSuccess;
      handler();
    }
    co_return std::move(*value);
  }
  APIClient* client = weak.get();
  if (client != nullptr && client->onConnectionFailure && ConnectionFailure::isTransport(error)) {
    const APIClient::ConnectionFailureCallback handler = client->onConnectionFailure;
    handler(error);
  }
  std::rethrow_exception(error);
}

}  // namespace

APIClient::APIClient(Parameters parameters, Services services, Executor& executor)
    : serial_(nextSerial()) {
  VERIFY(services.session);
  if (parameters.storage != "keychain" && parameters.storage != "memory") invalidConfiguration();
  normalizedOrigin_ = NativeSessionClient::normalizedOrigin(parameters.url);
  const std::optional<crypto::UUID> user = crypto::UUID::parse(parameters.userID);
  if (!user) invalidConfiguration();
  deviceScopeKey_ = normalizedOrigin_ + "|" + user->lowercaseString();

  session_ = std::make_unique<APIClientTransport>(std::move(services.session));
  NativeSessionClient::NoteImageTransport loadImage;
  if (services.imageSession) {
    imageSession_ = std::make_unique<APIClientTransport>(std::move(services.imageSession));
    loadImage = [transport = imageSession_.get()](HTTPRequest request, std::size_t limit,
                                                  NativeNoteImageDeadline deadline) {
      return NativeNoteImageTransport::load(*transport, std::move(request), limit, deadline);
    };
  }
  native_ = std::make_unique<NativeSessionClient>(
      normalizedOrigin_, parameters.userID,
      makeVault(parameters, normalizedOrigin_, std::move(services.keychain)), *session_, executor,
      services.clock, std::move(loadImage));

  if (parameters.loginTokens) {
    native_->adoptLogin(*parameters.loginTokens);
  } else if (!parameters.production) {
    native_->startFixture(parameters.access, parameters.refresh, parameters.expiresIn);
  }
}

APIClient::~APIClient() = default;

Task<nlohmann::json> APIClient::call(std::string path, std::string method,
                                     std::optional<nlohmann::json> body,
                                     std::optional<std::string> key,
                                     NativeSessionClient::Query query,
                                     NativeSessionClient::BeforeDispatch beforeDispatch) {
  return reported(native_->call(std::move(path), std::move(method), std::move(body), std::move(key),
                                std::move(query), std::move(beforeDispatch)),
                  weak_.weakPtr());
}

Task<std::shared_ptr<const nlohmann::json>> APIClient::memoizedGet(
    std::string path, std::shared_ptr<ReplyMemo> memo,
    NativeSessionClient::BeforeDispatch beforeDispatch) {
  return reported(native_->memoizedGet(std::move(path), std::move(memo), std::move(beforeDispatch)),
                  weak_.weakPtr());
}

void APIClient::close() {
  native_->setOnState({});
  onConnectionFailure = nullptr;
  onConnectionSuccess = nullptr;
  native_->close();
  session_->invalidate();
  if (imageSession_) imageSession_->invalidate();
}

}  // namespace norvale
