/*
 * Adapts the recording flow's service interface to the session's API client. Requests are
 * coroutines that take their own share of the client, await its native session client and hand
 * back the reply, repacked where the two sides use different types. Connection reports take a
 * separate, synchronous path to the client's optional handlers.
 */
#include "features/recording/coordinator/APIClientAudioFlowAPI.h"

#include <nlohmann/json.hpp>

#include "features/session/client/APIClient.h"
#include "features/session/rules/NativeSessionClient.h"

namespace norvale {

APIClientAudioFlowAPI::APIClientAudioFlowAPI(std::shared_ptr<APIClient> client)
    : client_(std::move(client)) {}

std::string APIClientAudioFlowAPI::deviceScopeKey() const {
  return client_->deviceScopeKey();
}

Task<nlohmann::json> APIClientAudioFlowAPI::call(std::string path, std::string method,
                                                 std::optional<nlohmann::json> body,
                                                 std::optional<std::string> key, Query query,
                                                 BeforeDispatch beforeDispatch) {
  // The client is held for the whole call: the coordinator may be dropped
  // while the request is out.
  std::shared_ptr<APIClient> client = client_;
  co_return co_await client->native().call(
      std::move(path), std::move(method), std::move(body), std::move(key),
      NativeSessionClient::queryOf(std::move(query)), std::move(beforeDispatch));
}

// The session ID is taken by value so that the coroutine frame owns it; a reference could dangle
// once the call suspends.
Task<HTTPRequest> APIClientAudioFlowAPI::audioStreamRequest(std::string sessionID) {
  std::shared_ptr<APIClient> client = client_;
  co_return co_await client->native().audioStreamRequest(std::move(sessionID));
}

Task<AudioFlowAPI::BinaryReply> APIClientAudioFlowAPI::audioData(std::string path,
                                                                 std::string method,
                                                                 std::string data, Headers headers,
                                                                 std::string key,
                                                                 BeforeDispatch beforeDispatch) {
  std::shared_ptr<APIClient> client = client_;
  NativeSessionClient::AudioDataReply reply = co_await client->native().audioData(
      std::move(path), std::move(method), std::move(data), std::move(headers), std::move(key),
      std::move(beforeDispatch));
  // Only the body and status fit this reply type; the content range is dropped here and kept by
  // the reading overload below.
  co_return BinaryReply{std::move(reply.body), reply.status};
}

void APIClientAudioFlowAPI::reportConnectionFailure(std::exception_ptr error) {
  // The handler may be unset, and calling an empty std::function would throw, so the report is
  // then ignored.
  if (client_->onConnectionFailure) client_->onConnectionFailure(std::move(error));
}

void APIClientAudioFlowAPI::reportConnectionSuccess() {
  if (client_->onConnectionSuccess) client_->onConnectionSuccess();
}

// The reading overload: the method is fixed to GET, and neither a body nor a key is sent. An
// absent value is passed as nullopt, which is distinct from an empty string.
Task<AudioFlowAPI::AudioBytes> APIClientAudioFlowAPI::audioData(
    std::string path, std::map<std::string, std::string> headers, BeforeDispatch beforeDispatch) {
  std::shared_ptr<APIClient> client = client_;
  NativeSessionClient::AudioDataReply reply =
      co_await client->native().audioData(std::move(path), "GET", std::nullopt, std::move(headers),
                                          std::nullopt, std::move(beforeDispatch));
  // The content range travels with the bytes, so the caller can tell which part of the audio a
  // partial reply covers.
  co_return AudioBytes{std::move(reply.body), reply.status, std::move(reply.contentRange)};
}

Task<NativeBinaryResponse> APIClientAudioFlowAPI::transcriptAudioRange(
    std::string assetID, std::string targetToken, std::int64_t firstByte, std::int64_t lastByte,
    BeforeDispatch beforeDispatch) {
  std::shared_ptr<APIClient> client = client_;
  // Both byte positions are passed on unchanged; no order or range check happens here.
  co_return co_await client->native().transcriptAudioRange(
      std::move(assetID), std::move(targetToken), firstByte, lastByte, std::move(beforeDispatch));
}

}  // namespace norvale
