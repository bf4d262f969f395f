/*
 * Declares the adapter through which recording code written against AudioFlowAPI reaches the
 * session's API client.
 */
#pragma once

#include <memory>

#include "features/recording/rules/AudioFlowAPI.h"

namespace norvale {

// A forward declaration is enough for the shared_ptr member, and keeps the client's headers out of
// every file that includes this one.
class APIClient;

// The session's APIClient as a recording coordinator's service client: calls
// go through its session client, transport failures to its
// onConnectionFailure. Keeps the client alive; main thread only.
class APIClientAudioFlowAPI final : public AudioFlowAPI {
 public:
  // The client must not be null: the methods use it without a check.
  explicit APIClientAudioFlowAPI(std::shared_ptr<APIClient> client);

  std::string deviceScopeKey() const override;
  Task<nlohmann::json> call(std::string path, std::string method,
                            std::optional<nlohmann::json> body, std::optional<std::string> key,
                            Query query, BeforeDispatch beforeDispatch) override;
  Task<HTTPRequest> audioStreamRequest(std::string sessionID) override;
  // Sends data with a caller-chosen method and a key. The other audioData overload only reads, so
  // the argument list alone decides between upload and download.
  Task<BinaryReply> audioData(std::string path, std::string method, std::string data,
                              Headers headers, std::string key,
                              BeforeDispatch beforeDispatch) override;
  void reportConnectionFailure(std::exception_ptr error) override;
  void reportConnectionSuccess() override;
  Task<AudioBytes> audioData(std::string path, std::map<std::string, std::string> headers,
                             BeforeDispatch beforeDispatch) override;
  Task<NativeBinaryResponse> transcriptAudioRange(std::string assetID, std::string targetToken,
                                                  std::int64_t firstByte, std::int64_t lastByte,
                                                  BeforeDispatch beforeDispatch) override;

 private:
  std::shared_ptr<APIClient> client_;
};

}  // namespace norvale
