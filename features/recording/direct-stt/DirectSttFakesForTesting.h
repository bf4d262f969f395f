/*
 * Stands in for the provider's socket and the service's API in tests, without a network. The
 * socket keeps accepted sends in `sent` and passes provider messages to receive(), either straight
 * to a waiting completion or through a queue that is read out before a closed or ended connection
 * is reported. Public flags, read when a call runs, choose how pings, sends and a close-stream
 * request turn out. The API fake records a call, waits if told to, then asks `respond` for the
 * answer, so a test must set `respond` before an answer is due.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "base/async/Sleep.h"
#include "features/recording/rules/AudioFlowAPI.h"
#include "platform/net/AudioFlowSocket.h"
#include "platform/net/TransportError.h"

namespace norvale {

// A provider connection under the test's control: records what is sent and
// when (continuous clock), answers pings at once unless told to hold them,
// and hands out the messages the test delivers.
class FakeProviderSocketForTesting final : public AudioFlowSocket {
 public:
  struct Sent {
    AudioSocketMessage message;
    Nanoseconds at;
  };

  FakeProviderSocketForTesting(HTTPRequest request, Executor& executor)
      : request(std::move(request)), executor_(executor) {}

  HTTPRequest request;
  std::vector<Sent> sent;
  bool resumed = false;
  bool closed = false;
  bool holdPing = false;
  bool failPing = false;
  bool failSends = false;
  // Answers a close-stream request as the provider does: terminal metadata,
  // then a normal close.
  bool answerCloseStream = true;
  // end() stores the provider's code here. close() leaves it alone, so a socket closed only from
  // this side reports 0 by default.
  std::uint16_t code = 0;

  std::uint16_t closeCode() const override { return code; }
  void resume() override { resumed = true; }

  Task<void> ping() override {
    if (closed) throw CancellationError();
    // `failPing` wins over `holdPing`. A held completion is parked in `heldPing_`, where
    // answerPing() or close() settles it.
    CompletionAwaiter<void> answered([this](Completion<void> completion, const TaskContext&) {
      if (failPing)
        completion.reject(std::make_exception_ptr(TransportError(TransportErrorKind::timedOut)));
      else if (holdPing)
        heldPing_ = completion;
      else
        completion.resolve();
      return std::function<void()>();
    });
    co_await answered;
  }

  void answerPing() {
    // Taking the completion out first empties the slot, so a second call, or one with no ping
    // held, does nothing.
    if (auto ping = std::exchange(heldPing_, std::nullopt)) ping->resolve();
  }

  Task<void> send(AudioSocketMessage message) override {
    // Failing before the push keeps refused messages out of `sent`.
    if (closed || failSends) throw TransportError(TransportErrorKind::networkConnectionLost);
    // Worked out before the message is moved into `sent`. Only this exact compact text counts: the
    // same JSON with a space after the colon is recorded but gets no answer.
    const bool closeStream = std::holds_alternative<std::string>(message) &&
                             std::get<std::string>(message) == R"({"type":"CloseStream"})";
    sent.push_back({std::move(message), executor_.clock().now(ClockKind::continuous)});
    // The metadata must go before the end. A waiting receive then resolves with it and the next
    // one throws; in the reverse order the waiting receive would be rejected and miss it.
    if (closeStream && answerCloseStream) {
      deliver(nlohmann::json{{"type", "Metadata"}});
      end(1000);
    }
    co_return;
  }

  Task<AudioSocketMessage> receive() override {
    // Queued messages outlive the connection: after one deliver() and end(1000), the first
    // receive() still returns the message and the second throws.
    if (!inbox_.empty()) {
      AudioSocketMessage message = std::move(inbox_.front());
      inbox_.pop_front();
      co_return message;
    }
    if (closed || ended_) throw TransportError(TransportErrorKind::networkConnectionLost);
    CompletionAwaiter<AudioSocketMessage> next(
        [this](Completion<AudioSocketMessage> completion, const TaskContext&) {
          // The slot holds a single waiter, so receives are to be awaited one after another.
          waiting_ = completion;
          return std::function<void()>(
              [completion] { completion.reject(std::make_exception_ptr(CancellationError())); });
        });
    co_return co_await next;
  }

  void close() override {
    if (closed) return;
    // Set before anything is settled, so code that runs on from the rejections already sees the
    // socket closed. A held ping ends as cancelled, a waiting receive as a lost connection.
    closed = true;
    if (auto ping = std::exchange(heldPing_, std::nullopt))
      ping->reject(std::make_exception_ptr(CancellationError()));
    endReceive();
  }

  // The provider sends one message.
  void deliver(const std::string& text) {
    // A cancelled receive leaves its completed completion in the slot. The isCompleted() test
    // sends the message to the queue in that case, so the next receive gets it instead of it being
    // lost.
    if (auto waiting = std::exchange(waiting_, std::nullopt); waiting && !waiting->isCompleted()) {
      waiting->resolve(AudioSocketMessage(text));
      return;
    }
    inbox_.push_back(text);
  }
  void deliver(const nlohmann::json& message) { deliver(message.dump()); }

  // The provider ends the connection with a close frame of `closeCode`.
  void end(std::uint16_t closeCode) {
    code = closeCode;
    ended_ = true;
    endReceive();
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const Sent& s : sent)
      if (const auto* text = std::get_if<std::string>(&s.message)) result.push_back(*text);
    return result;
  }
  // Unlike texts(), this keeps the time of each send, so a test can check when audio went out as
  // well as what it held.
  std::vector<Sent> binaries() const {
    std::vector<Sent> result;
    for (const Sent& s : sent)
      if (std::holds_alternative<std::vector<std::uint8_t>>(s.message)) result.push_back(s);
    return result;
  }

 private:
  void endReceive() {
    if (auto waiting = std::exchange(waiting_, std::nullopt))
      waiting->reject(
          std::make_exception_ptr(TransportError(TransportErrorKind::networkConnectionLost)));
  }

  // Must outlive the socket, which reads the clock through it on each recorded send.
  Executor& executor_;
  std::deque<AudioSocketMessage> inbox_;
  std::optional<Completion<void>> heldPing_;
  std::optional<Completion<AudioSocketMessage>> waiting_;
  bool ended_ = false;
};

// The service under the test's control: records every call, runs the
// caller's before-dispatch check, waits `delay` (virtual uptime) and answers
// with `respond` (which may throw).
class FakeDirectSttAPIForTesting final : public AudioFlowAPI {
 public:
  struct Call {
    std::string path;
    std::string method;
    std::optional<nlohmann::json> body;
    std::optional<std::string> key;
  };

  std::vector<Call> calls;
  std::function<nlohmann::json(const Call&)> respond;
  Nanoseconds delay{0};
  int connectionFailures = 0;

  std::string deviceScopeKey() const override { return "origin|user"; }

  Task<nlohmann::json> call(std::string path, std::string method,
                            std::optional<nlohmann::json> body, std::optional<std::string> key,
                            Query, BeforeDispatch beforeDispatch) override {
    // Runs before the call is recorded, so a check that throws leaves no entry in `calls`.
    if (beforeDispatch) beforeDispatch();
    Call made{std::move(path), std::move(method), std::move(body), std::move(key)};
    // Records a copy and keeps `made` for `respond`: a reference into the vector could dangle if
    // another call were recorded during the wait.
    calls.push_back(made);
    if (delay > Nanoseconds(0)) {
      auto wait = sleepFor(ClockKind::uptime, delay);
      co_await wait;
    }
    // Looked up only after the wait, so a test may change `respond` while a call is pending. An
    // empty `respond` throws std::bad_function_call.
    co_return respond(made);
  }

  // The direct socket never opens the relay's stream.
  Task<HTTPRequest> audioStreamRequest(std::string) override {
    throw std::logic_error("no relay stream in direct socket tests");
    // Never reached, but it makes the function a coroutine, so the error travels through the Task
    // instead of leaving the call itself.
    co_return HTTPRequest{};
  }
  // Nor does it upload audio.
  Task<BinaryReply> audioData(std::string, std::string, std::string, Headers, std::string,
                              BeforeDispatch) override {
    throw std::logic_error("no audio uploads in direct socket tests");
    co_return BinaryReply{};
  }
  void reportConnectionFailure(std::exception_ptr) override { ++connectionFailures; }
  // Nor does it read recorded audio.
  Task<AudioBytes> audioData(std::string, std::map<std::string, std::string>,
                             BeforeDispatch) override {
    throw std::logic_error("no recorded audio in direct socket tests");
    co_return AudioBytes{};
  }
  Task<NativeBinaryResponse> transcriptAudioRange(std::string, std::string, std::int64_t,
                                                  std::int64_t, BeforeDispatch) override {
    throw std::logic_error("no recorded audio in direct socket tests");
    co_return NativeBinaryResponse{};
  }
};

}  // namespace norvale
