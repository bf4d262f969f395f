#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "features/session/playback/NativeBinaryResponse.h"
#include "platform/net/HTTPRequest.h"

namespace norvale {

// The service client of one recording coordinator: the signed-in session's
// JSON calls and its device scope. Main thread only, like the session
// client behind it.
class AudioFlowAPI {
 public:
  using Query = std::vector<std::pair<std::string, std::string>>;
  // A last check before the request leaves; throwing sends nothing. May run
  // more than once per call (before the request is prepared, before it is
  // handed to the transport and again before a resend after a 401).
  using BeforeDispatch = std::function<void()>;

  virtual ~AudioFlowAPI() = default;

  // The installation's key for the signed-in account ("origin|user").
  virtual std::string deviceScopeKey() const = 0;
  // One authorised JSON request under "/v1/"; the reply's JSON object.
  // Throws HTTPFailure, the transport's errors and whatever `beforeDispatch`
  // throws.
  virtual Task<nlohmann::json> call(std::string path, std::string method,
                                    std::optional<nlohmann::json> body,
                                    std::optional<std::string> key, Query query,
                                    BeforeDispatch beforeDispatch) = 0;
  // The authorised WebSocket request of a capture session's live stream
  // (the session client's audioStreamRequest); throws its failures.
  virtual Task<HTTPRequest> audioStreamRequest(std::string sessionID) = 0;
  using Headers = std::map<std::string, std::string>;
  struct BinaryReply {
    std::string body;
    int status = 0;
  };
  // One authorised upload of recorded audio bytes (the session client's
  // audioData): the body goes as "application/octet-stream", the reply is
  // returned for the caller to check. Throws like `call`, and the
  // transport's RetainedChunkUploadFailure when the edge refuses a chunk.
  virtual Task<BinaryReply> audioData(std::string path, std::string method, std::string data,
                                      Headers headers, std::string key,
                                      BeforeDispatch beforeDispatch) = 0;
  // Tells the application of a request's transport failure.
  virtual void reportConnectionFailure(std::exception_ptr error) = 0;
  // Tells the application that a request was answered: the service is
  // reachable again.
  virtual void reportConnectionSuccess() {}

  // The body, status and "Content-Range" of one authorised binary GET (a
  // recorded asset's byte range): a 2xx reply within the session client's
  // size bound; any other status throws HTTPFailure.
  struct AudioBytes {
    std::string body;
    int status = 0;
    std::optional<std::string> contentRange;
  };
  virtual Task<AudioBytes> audioData(std::string path, std::map<std::string, std::string> headers,
                                     BeforeDispatch beforeDispatch) = 0;
  // One byte range of a transcript playback target's asset, unchecked (the
  // caller checks it against the range it asked for).
  virtual Task<NativeBinaryResponse> transcriptAudioRange(std::string assetID,
                                                          std::string targetToken,
                                                          std::int64_t firstByte,
                                                          std::int64_t lastByte,
                                                          BeforeDispatch beforeDispatch) = 0;
};

}  // namespace norvale
