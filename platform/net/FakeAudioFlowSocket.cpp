/*
 * An operation that has to wait parks its Completion in a member, and the calls of the peer's side
 * take it out and settle it. A message goes straight to a waiting receive() or else into the
 * inbox, which receive() empties before it looks at the state of the connection. close() ends a
 * held ping, a waiting receive and held sends; drop() ends the last two, and closeFromPeer() ends
 * the waiting receive.
 */
#include "platform/net/FakeAudioFlowSocket.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "base/async/CancellationError.h"
#include "platform/net/TransportError.h"

namespace norvale {

AudioFlowSocketFactory FakeAudioFlowSocket::factory(
    std::shared_ptr<std::vector<std::shared_ptr<FakeAudioFlowSocket>>> made,
    std::function<void(FakeAudioFlowSocket&)> configure) {
  // The returned factory shares `made` with the test, which therefore sees each new socket in the
  // same vector; the pointer must not be null.
  return [made = std::move(made), configure = std::move(configure)](HTTPRequest request) {
    auto socket = std::make_shared<FakeAudioFlowSocket>(std::move(request));
    if (configure) configure(*socket);
    made->push_back(socket);
    return std::static_pointer_cast<AudioFlowSocket>(socket);
  };
}

std::exception_ptr FakeAudioFlowSocket::lostError() const {
  return std::make_exception_ptr(TransportError(TransportErrorKind::networkConnectionLost));
}

Task<void> FakeAudioFlowSocket::ping() {
  ++pings;
  if (closed()) throw CancellationError();
  // Read once per ping, so changing pingMode later does not alter a ping already under way.
  const PingMode mode = pingMode;
  CompletionAwaiter<void> answered([this, mode](Completion<void> done, const TaskContext&) {
    if (mode == PingMode::answer) {
      done.resolve();
    } else if (mode == PingMode::fail) {
      done.reject(pingFailure
                      ? pingFailure
                      : std::make_exception_ptr(TransportError(TransportErrorKind::timedOut)));
    } else {
      // There is one slot, which relies on the interface's rule of one ping at a time: a second
      // held ping would replace the first, and answerPing() could no longer reach it.
      heldPing_ = done;
    }
    return std::function<void()>(
        [done] { done.reject(std::make_exception_ptr(CancellationError())); });
  });
  co_await answered;
}

Task<void> FakeAudioFlowSocket::send(AudioSocketMessage message) {
  if (closed() || dropped_) std::rethrow_exception(lostError());
  if (sendFailure) std::rethrow_exception(sendFailure);
  sent.push_back(std::move(message));
  // Runs before the hold below, so a test can deliver the peer's reply, or switch holdSends, while
  // the send is still in progress. The reference points into `sent` and is valid only until that
  // vector grows.
  if (onSent) onSent(*this, sent.back());
  if (!holdSends) co_return;
  CompletionAwaiter<void> taken([this](Completion<void> done, const TaskContext&) {
    heldSends_.push_back(done);
    return std::function<void()>(
        [done] { done.reject(std::make_exception_ptr(CancellationError())); });
  });
  co_await taken;
}

Task<AudioSocketMessage> FakeAudioFlowSocket::receive() {
  // Messages already delivered come before any failure: after deliver("a") and drop(), the first
  // receive() gives "a" and the second fails.
  if (!inbox_.empty()) {
    AudioSocketMessage message = std::move(inbox_.front());
    inbox_.pop_front();
    co_return message;
  }
  if (closed() || dropped_ || code_ != 0) std::rethrow_exception(lostError());
  CompletionAwaiter<AudioSocketMessage> next(
      [this](Completion<AudioSocketMessage> done, const TaskContext&) {
        waiting_ = done;
        return std::function<void()>(
            [done] { done.reject(std::make_exception_ptr(CancellationError())); });
      });
  co_return co_await next;
}

void FakeAudioFlowSocket::close() {
  // Every call is counted, and closed() is derived from this count. Two calls leave `closes` at 2,
  // but the outstanding operations are settled once.
  ++closes;
  if (closes > 1) return;
  if (auto ping = std::exchange(heldPing_, std::nullopt)) {
    ping->reject(std::make_exception_ptr(CancellationError()));
  }
  if (auto waiting = std::exchange(waiting_, std::nullopt)) waiting->reject(lostError());
  for (const Completion<void>& held : std::exchange(heldSends_, {})) held.reject(lostError());
}

void FakeAudioFlowSocket::deliver(AudioSocketMessage message) {
  // A cancelled receive leaves its completed Completion in waiting_. Without the isCompleted()
  // test the message would go to that dead wait instead of the inbox, and the next receive() would
  // miss it.
  if (auto waiting = std::exchange(waiting_, std::nullopt); waiting && !waiting->isCompleted()) {
    waiting->resolve(std::move(message));
    return;
  }
  inbox_.push_back(std::move(message));
}

void FakeAudioFlowSocket::deliver(const nlohmann::json& event) {
  deliver(AudioSocketMessage(event.dump()));
}

void FakeAudioFlowSocket::answerPing() {
  if (auto ping = std::exchange(heldPing_, std::nullopt)) ping->resolve();
}

void FakeAudioFlowSocket::failPing(std::exception_ptr error) {
  if (auto ping = std::exchange(heldPing_, std::nullopt)) ping->reject(std::move(error));
}

// A held ping stays held here; answerPing(), failPing() or close() ends it.
void FakeAudioFlowSocket::drop() {
  dropped_ = true;
  if (auto waiting = std::exchange(waiting_, std::nullopt)) waiting->reject(lostError());
  for (const Completion<void>& held : std::exchange(heldSends_, {})) held.reject(lostError());
}

// `code` must not be 0 if later receives are to fail, because receive() takes a code of 0 as still
// open.
void FakeAudioFlowSocket::closeFromPeer(std::uint16_t code) {
  code_ = code;
  if (auto waiting = std::exchange(waiting_, std::nullopt)) waiting->reject(lostError());
}

void FakeAudioFlowSocket::releaseSends(std::optional<std::size_t> count) {
  std::size_t released = 0;
  // With three sends held, a count of 2 completes the two oldest and leaves one; a count above the
  // number held stops when the queue is empty.
  while (!heldSends_.empty() && (!count || released < *count)) {
    const Completion<void> held = heldSends_.front();
    heldSends_.pop_front();
    held.resolve();
    ++released;
  }
}

std::vector<nlohmann::json> FakeAudioFlowSocket::sentTexts() const {
  std::vector<nlohmann::json> texts;
  for (const AudioSocketMessage& message : sent) {
    if (const auto* text = std::get_if<std::string>(&message)) {
      // Throws a parse error if a text message that was sent is not valid JSON, so use `sent`
      // directly for plain text such as "x".
      texts.push_back(nlohmann::json::parse(*text));
    }
  }
  return texts;
}

std::vector<std::vector<std::uint8_t>> FakeAudioFlowSocket::sentBinaries() const {
  std::vector<std::vector<std::uint8_t>> binaries;
  for (const AudioSocketMessage& message : sent) {
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&message)) {
      binaries.push_back(*bytes);
    }
  }
  return binaries;
}

}  // namespace norvale
