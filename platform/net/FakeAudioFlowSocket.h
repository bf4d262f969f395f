#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "platform/net/AudioFlowSocket.h"

namespace norvale {

// A scripted in-memory AudioFlowSocket for tests: it records the request it
// was made for and every message sent on it, answers pings at once (or
// holds them, or fails them as told), hands out the messages the test
// delivers in order, and lets the test drop the connection, refuse sends or
// hold them. Completions resume their tasks through the executor, as a real
// socket's would. Main thread only.
class FakeAudioFlowSocket final : public AudioFlowSocket {
 public:
  enum class PingMode { answer, hold, fail };

  explicit FakeAudioFlowSocket(HTTPRequest request = {}) : request(std::move(request)) {}

  // A factory that makes a FakeAudioFlowSocket for each request, keeps it in
  // `made` (oldest first) and runs `configure` on it first.
  static AudioFlowSocketFactory factory(
      std::shared_ptr<std::vector<std::shared_ptr<FakeAudioFlowSocket>>> made,
      std::function<void(FakeAudioFlowSocket&)> configure = {});

  // AudioFlowSocket.
  std::uint16_t closeCode() const override { return code_; }
  void resume() override { ++resumes; }
  Task<void> ping() override;
  Task<void> send(AudioSocketMessage message) override;
  Task<AudioSocketMessage> receive() override;
  void close() override;

  // --- The peer's side ---------------------------------------------------
  // Queues one message for receive().
  void deliver(AudioSocketMessage message);
  void deliver(const nlohmann::json& event);
  // Answers (or fails) a held ping.
  void answerPing();
  void failPing(std::exception_ptr error);
  // The connection breaks: a waiting receive and every later send and
  // receive fail with TransportError(networkConnectionLost), after the
  // messages already delivered were received.
  void drop();
  // The peer closes with a close frame of `code`.
  void closeFromPeer(std::uint16_t code);
  // Completes held sends in order (all when `count` is absent).
  void releaseSends(std::optional<std::size_t> count = std::nullopt);

  // --- What the test reads and scripts ------------------------------------
  HTTPRequest request;
  std::vector<AudioSocketMessage> sent;
  int resumes = 0;
  int closes = 0;
  int pings = 0;
  PingMode pingMode = PingMode::answer;
  std::exception_ptr pingFailure;  // PingMode::fail; empty: TransportError timedOut
  // Sends fail with this error from now on (empty: they succeed).
  std::exception_ptr sendFailure;
  // Sends wait for releaseSends() (the message is recorded at once).
  bool holdSends = false;
  // Told of each message once it was recorded, so a test can answer as the
  // peer would.
  std::function<void(FakeAudioFlowSocket&, const AudioSocketMessage&)> onSent;

  bool closed() const { return closes > 0; }
  std::size_t heldSendCount() const { return heldSends_.size(); }
  bool receiving() const { return waiting_.has_value(); }
  // The text messages sent, parsed; binaries left out.
  std::vector<nlohmann::json> sentTexts() const;
  // The binary messages sent.
  std::vector<std::vector<std::uint8_t>> sentBinaries() const;

 private:
  std::exception_ptr lostError() const;

  std::deque<AudioSocketMessage> inbox_;
  std::optional<Completion<AudioSocketMessage>> waiting_;
  std::optional<Completion<void>> heldPing_;
  std::deque<Completion<void>> heldSends_;
  bool dropped_ = false;
  std::uint16_t code_ = 0;
};

}  // namespace norvale
