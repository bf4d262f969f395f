#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/Clock.h"
#include "base/async/Completion.h"
#include "base/async/SharedTask.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "base/crypto/UUID.h"
#include "features/recording/direct-stt/DirectSttGrant.h"
#include "platform/audio/AudioSource.h"
#include "platform/net/AudioFlowSocket.h"

namespace norvale {

class AudioFlowAPI;
class DirectDeepgramStream;
class DirectSttFinalBuffer;
class Executor;
struct DirectDeepgramResult;

// A local socket that speaks the capture-session protocol itself, in place
// of the service's relay: the coordinator sends it AUDIO_FRAME headers with
// their PCM and SET_ASR_LANGUAGE and receives its events exactly as from the
// relay. Behind it, each audio source's frames go in order to that source's
// own provider stream under a short-lived grant of the service; results come
// back as TRANSCRIPT_DELTA events, finals are buffered and uploaded to the
// service in batches once a second, and at the end the stop receipt tells
// whether everything reached the service.
//
// - Main thread only; no locks. Held by shared_ptr (make(), as every audio
//   flow socket); every task it starts lives in its own scope and ends with
//   it, and the callbacks it hands out hold it weakly. It never closes
//   itself: its owner calls close().
// - The coordinator's messages are checked strictly (a malformed one is
//   AudioCaptureFailure(invalidPCM)); provider results and service replies
//   are untrusted and read key by key.
// - Every step after a suspension re-checks cancellation, opened/closed,
//   `authorize` and, for a provider connection, its id.
// - The grant's token and proof are never logged and are wiped when released.
class DirectCaptureSocket final : public AudioFlowSocket {
 public:
  struct Parameters {
    std::string session;
    std::int64_t generation = 0;
    std::set<AudioSource> sources;
    std::uint64_t originNS = 0;
    std::shared_ptr<AudioFlowAPI> api;
    DirectSttGrant grant;
    bool retainedAudio = false;
    // The buffer of the capture generation; empty: a new one.
    std::shared_ptr<DirectSttFinalBuffer> resultBuffer;
    // The coordinator's monotonic clock of the frames' times.
    std::function<std::uint64_t()> nowNS;
    AudioFlowSocketFactory makeProviderSocket;
    // The provider endpoint's origin from the launch settings.
    std::string providerOrigin;
    // Throws (AudioCaptureFailure staleEpoch or leaseExpired) once the socket
    // may no longer act for the recording.
    std::function<void()> authorize;
    Executor* executor = nullptr;
  };

  // One AUDIO_FRAME header as accepted.
  struct Frame {
    AudioSource source = AudioSource::microphone;
    std::string segment;
    std::int64_t sequence = 0;
    std::int64_t generation = 0;
    std::int64_t sample = 0;
    std::int64_t count = 0;
    std::uint64_t monoNS = 0;
    bool markedGap = false;
  };

  // One accepted frame waiting for its source's provider stream.
  struct PCM {
    Frame frame;
    std::vector<std::uint8_t> bytes;
    Nanoseconds received{0};
  };

  // One provider connection of a source.
  struct SourceConnection {
    crypto::UUID id = crypto::UUID::random();
    DirectSttGrant grant;
    std::shared_ptr<DirectDeepgramStream> stream;
    std::optional<SharedTask<void>> startTask;
    std::optional<Frame> first;
    std::optional<std::string> firstSampleSHA256;
    std::optional<std::int64_t> nextSample;
  };

  // What the END control request carries.
  struct StopReceipt {
    std::string grantID;
    std::string grantProof;
    bool closed = false;
    bool incomplete = false;
    // {"grant_id", "grant_proof", "closed"}.
    nlohmann::json wire() const;
  };

  static std::shared_ptr<DirectCaptureSocket> make(Parameters parameters);
  ~DirectCaptureSocket() override;

  // The grant request of the capture session (POST .../direct-stt); the
  // grant of the reply. `authorize` runs before the request, before its
  // dispatch and after the reply. Used to open the socket and to renew its
  // grant.
  static Task<DirectSttGrant> requestGrant(std::shared_ptr<AudioFlowAPI> api, std::string session,
                                           std::int64_t generation, bool retainedAudio,
                                           std::function<void()> authorize, Executor& executor);

  // AudioFlowSocket.
  std::uint16_t closeCode() const override { return 0; }
  void resume() override;
  Task<void> ping() override;
  Task<void> send(AudioSocketMessage message) override;
  Task<AudioSocketMessage> receive() override;
  void close() override;

  // Finishes the provider streams, uploads what is buffered (bounded in
  // time) and tells whether everything reached the service.
  Task<StopReceipt> stopReceipt();

  // True for an HTTP refusal 401, 403 or 410 and for AudioCaptureFailure
  // leaseExpired and staleEpoch.
  static bool isAuthorizationFailure(std::exception_ptr error);

  // The utterance id of a result: a version-8 UUID from the SHA-256 of its
  // key "session/generation/SOURCE/firstSample/start/end/text".
  static std::string utteranceID(const std::string& key);

  bool incomplete() const { return incomplete_; }
  const std::shared_ptr<DirectSttFinalBuffer>& resultBuffer() const { return resultBuffer_; }
  const DirectSttGrant& grantForTesting() const { return grant_; }
  std::size_t connectionCountForTesting() const { return connections_.size(); }
  std::size_t workerCountForTesting() const { return workers_.size(); }

 private:
  explicit DirectCaptureSocket(Parameters parameters);

  Nanoseconds now() const;
  void checkOpen() const;
  void gate() const;
  Frame parseFrame(const nlohmann::json& header) const;

  // Events.
  void emit(const std::string& type, nlohmann::json payload);
  void acknowledge(const Frame& frame);
  void reportGap(const Frame& frame);
  void invalidateAccess();

  // Grant.
  Task<DirectSttGrant> currentGrant();

  // Provider connections.
  void createConnection(AudioSource source, const DirectSttGrant& grant);
  Task<std::shared_ptr<SourceConnection>> connectionFor(Frame frame);
  std::shared_ptr<SourceConnection> connection(AudioSource source) const;
  Task<void> drain(AudioSource source, std::uint64_t worker);
  bool fresh(const PCM& pcm) const;
  void drop(const Frame& frame);
  Task<bool> finishSources();
  void discardConnections();

  // Results.
  void adopt(const DirectDeepgramResult& result, AudioSource source, crypto::UUID connection);
  void providerFailed(AudioSource source, crypto::UUID connection);

  // Finals.
  Task<void> flushLoop();
  Task<void> flushBatch();
  Task<void> flushAll();
  Task<StopReceipt> makeStopReceipt();

  // Language.
  Task<void> changeLanguage(std::string language, std::string requestID);
  Task<std::optional<DirectSttGrant>> languageGrant(nlohmann::json body, std::string key);

  const std::string session_;
  const std::int64_t generation_;
  const std::set<AudioSource> sources_;
  const bool retainedAudio_;
  const std::uint64_t originNS_;
  const std::shared_ptr<AudioFlowAPI> api_;
  const std::function<void()> authorize_;
  const std::function<std::uint64_t()> nowNS_;
  const std::shared_ptr<DirectSttFinalBuffer> resultBuffer_;
  const AudioFlowSocketFactory makeProviderSocket_;
  const std::string providerOrigin_;
  Executor& executor_;

  DirectSttGrant grant_;
  std::optional<SharedTask<DirectSttGrant>> grantTask_;
  std::uint64_t grantRequest_ = 0;
  std::map<AudioSource, std::shared_ptr<SourceConnection>> connections_;
  std::map<AudioSource, std::deque<PCM>> queues_;
  std::map<AudioSource, std::pair<std::uint64_t, TaskHandle>> workers_;
  std::uint64_t nextWorker_ = 1;
  std::map<AudioSource, Nanoseconds> retryAfter_;
  std::optional<SharedTask<void>> flushTask_;
  std::deque<AudioSocketMessage> events_;
  std::optional<Completion<AudioSocketMessage>> waiter_;
  std::optional<Frame> header_;
  std::int64_t sequence_ = 0;
  std::int64_t credit_ = 100;
  bool opened_ = false;
  bool closed_ = false;
  bool finishing_ = false;
  bool incomplete_ = false;

  TaskScope scope_;
  WeakPtrFactory<DirectCaptureSocket> weakFactory_{this};
};

}  // namespace norvale
