#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Clock.h"
#include "base/async/Completion.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "features/recording/direct-stt/DirectDeepgramFailure.h"
#include "features/recording/direct-stt/DirectDeepgramResult.h"
#include "platform/net/AudioFlowSocket.h"
#include "platform/net/HTTPRequest.h"

namespace norvale {

class Executor;

// One streaming connection to the speech-to-text provider for one audio
// source: it builds the listen request (fixed query, key terms, bearer
// token), opens the socket with a ping handshake, sends 24 kHz mono PCM paced
// at 60000 bytes per second, sends a keep-alive while no audio flows, turns
// the provider's messages into results and ends in exactly one way: finished
// (close-stream request, terminal metadata, normal close), failed or
// cancelled.
//
// - Main thread only. Held by shared_ptr (its capture connection and that
//   connection's start task share it); its tasks live in its own scope and
//   die with it; its posted jobs hold it weakly and do nothing once it is
//   gone. Callers end it with finish() or cancel() before dropping it.
// - The provider's messages are untrusted (DirectDeepgramMessage).
// - `onResult` runs synchronously from the receive task; `onFailure` runs at
//   most once, in a later job, only for a failure after the handshake, and
//   only while the stream is alive. Neither may destroy the stream
//   synchronously.
// - The query does not depend on the language: recognition always runs in
//   the provider's multilingual model with Japanese and English hints.
class DirectDeepgramStream {
 public:
  using ResultHandler = std::function<void(const DirectDeepgramResult&)>;
  using FailureHandler = std::function<void(const DirectDeepgramFailure&)>;

  struct Configuration {
    std::string accessToken;
    std::string language;
    std::vector<std::string> terms;
    // The provider endpoint's origin ("wss://host[:port]"), from the
    // installation's launch settings only.
    std::string origin;
    AudioFlowSocketFactory makeSocket;
    Nanoseconds handshakeTimeout = std::chrono::seconds(10);
    Nanoseconds finishTimeout = std::chrono::seconds(10);
    Nanoseconds keepAliveInterval = std::chrono::seconds(4);
    ResultHandler onResult;
    FailureHandler onFailure;
  };

  // Builds the listen request and makes its socket (not yet connected).
  // Throws DirectDeepgramFailure(invalidConfiguration) when the request
  // cannot be built; no socket is made then.
  static std::shared_ptr<DirectDeepgramStream> make(Configuration configuration,
                                                    Executor& executor);

  // The listen request, or DirectDeepgramFailure(invalidConfiguration).
  static HTTPRequest request(const std::string& accessToken, const std::string& language,
                             const std::vector<std::string>& terms, const std::string& origin);

  ~DirectDeepgramStream();
  DirectDeepgramStream(const DirectDeepgramStream&) = delete;
  DirectDeepgramStream& operator=(const DirectDeepgramStream&) = delete;

  // Opens the connection; returns once the handshake succeeded.
  Task<void> start();
  // Hands one chunk (1 to 4800 bytes, even length) to the socket once the
  // pacing admits it; `beforeDispatch` runs immediately before and may throw.
  Task<void> send(std::vector<std::uint8_t> chunk, std::function<void()> beforeDispatch);
  // Asks the provider to finish; returns once it has ended the stream.
  Task<void> finish();
  // Ends the stream at once; no callback runs.
  void cancel();

  enum class Phase { failed, idle, opening, streaming, finishing, complete, cancelled };
  Phase phase() const { return phase_; }
  std::optional<DirectDeepgramFailure> failure() const { return failure_; }

 private:
  DirectDeepgramStream(Configuration configuration, Executor& executor,
                       std::shared_ptr<AudioFlowSocket> socket);

  Nanoseconds now() const;
  std::function<void()> cancellerPostingCancel();
  void admit() const;
  void armTimeout(Nanoseconds duration, Phase phase, DirectDeepgramFailure::Kind failure);
  Task<void> timeoutBody(Nanoseconds duration, Phase phase, DirectDeepgramFailure::Kind failure);
  Task<void> handshake();
  void acceptHandshake();
  Task<void> receiveLoop();
  void receiveFailed(std::exception_ptr error);
  void consume(const AudioSocketMessage& message);
  Task<void> keepAliveLoop();
  Task<void> closeSignal();
  void complete();
  void fail(DirectDeepgramFailure::Kind kind);
  void stopTasks();
  void resumeAll(std::exception_ptr error);

  const ResultHandler onResult_;
  const FailureHandler onFailure_;
  const Nanoseconds handshakeTimeout_;
  const Nanoseconds finishTimeout_;
  const Nanoseconds keepAliveInterval_;
  Executor& executor_;
  const std::shared_ptr<AudioFlowSocket> socket_;

  Phase phase_ = Phase::idle;
  std::optional<DirectDeepgramFailure> failure_;
  std::optional<Completion<void>> opening_;
  std::vector<Completion<void>> closing_;
  std::optional<TaskHandle> handshakeTask_;
  std::optional<TaskHandle> receiveTask_;
  std::optional<TaskHandle> keepAliveTask_;
  std::optional<TaskHandle> closeSignalTask_;
  std::optional<TaskHandle> timeoutTask_;
  bool terminalMetadataReceived_ = false;
  bool sending_ = false;
  std::optional<Nanoseconds> lastActivity_;
  std::optional<Nanoseconds> nextPCMTime_;

  TaskScope scope_;
  WeakPtrFactory<DirectDeepgramStream> weakFactory_{this};
};

}  // namespace norvale
