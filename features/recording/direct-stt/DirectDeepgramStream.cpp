/*
 * Builds the provider's listen request and runs one stream over a socket as a small phase machine.
 * make() validates the configuration and creates the socket, start() pings it, and a successful
 * ping starts the receive and keep-alive loops. Audio goes out through send(), while incoming
 * messages pass from receiveLoop() to consume() and on to the result handler. After a suspension
 * the code looks at phase_ again, because a timeout, a provider message or cancel() may have ended
 * the stream meanwhile. complete(), fail() and cancel() share one order: set the final phase, stop
 * the tasks, close the socket, wake the waiters.
 */
#include "features/recording/direct-stt/DirectDeepgramStream.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <variant>

#include "base/async/CancellationError.h"
#include "base/async/Executor.h"
#include "base/async/Sleep.h"
#include "base/check/ExceptionAs.h"
#include "base/text/UnicodeText.h"
#include "features/recording/direct-stt/DirectDeepgramMessage.h"
#include "features/recording/direct-stt/DirectSttGrant.h"

namespace norvale {

namespace {

using DeepgramKind = DirectDeepgramFailure::Kind;
using Phase = DirectDeepgramStream::Phase;

constexpr std::size_t kMaximumTokenBytes = 8192;
constexpr std::size_t kMaximumTerms = 80;
// Counted in Unicode scalars, not bytes, so a Japanese term gets the same length as a Latin one.
constexpr std::size_t kMaximumTermScalars = 100;
constexpr std::size_t kMaximumURLBytes = 65536;
// At 24000 two-byte samples per second this is 2400 samples, or 100 ms of audio.
constexpr std::size_t kMaximumChunkBytes = 4800;
// Live audio needs 48000 bytes per second, so this rate is 1.25 times real time: a backlog can
// drain, but not in one burst.
constexpr std::int64_t kPacedBytesPerSecond = 60000;

// The encoding, sample rate and channel count describe the bytes send() passes on. Changing them
// also affects its even-length check and the pacing rate.
constexpr std::string_view kFixedQuery =
    "model=nova-3&language=multi&language_hint=ja&language_hint=en&encoding=linear16"
    "&sample_rate=24000&channels=1&interim_results=true&punctuate=true&smart_format=true"
    "&diarize_model=v1&mip_opt_out=true";

// Being noreturn lets a switch branch end in this call without a break or a return after it.
[[noreturn]] void refuseStream(DeepgramKind kind) {
  throw DirectDeepgramFailure(kind);
}

bool isBase64URL(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Three non-empty base64url pieces joined by ".".
bool isTokenShape(std::string_view token) {
  // Counts the piece being read, so a token without a dot has one piece. "a..c" fails at its
  // second dot, where the current piece is still empty.
  std::size_t pieces = 1;
  std::size_t pieceLength = 0;
  for (char c : token) {
    if (c == '.') {
      if (pieceLength == 0) return false;
      ++pieces;
      pieceLength = 0;
    } else if (isBase64URL(c)) {
      ++pieceLength;
    } else {
      return false;
    }
  }
  // The last piece has no dot after it to check its length, so "a.b." is caught here, with three
  // pieces but a length of 0.
  return pieces == 3 && pieceLength > 0;
}

// Refuses text without a scalar decoding, empty terms, terms over the length limit, and the
// control characters below U+0020 and from U+007F to U+009F.
bool isUsableTerm(const std::string& term) {
  const std::optional<std::u32string> scalars = unicodeScalars(term);
  if (!scalars || scalars->empty() || scalars->size() > kMaximumTermScalars) return false;
  for (char32_t scalar : *scalars)
    if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F)) return false;
  return true;
}

// Every byte but the unreserved characters as "%XX".
std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    if (isBase64URL(c) || c == '.' || c == '~') {
      encoded += c;
    } else {
      // The unsigned value keeps the table index in range where char is signed. Byte 0xE8 gives
      // index 14 and then 8, written as "%E8".
      const auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

// Returns a view into the message, not a copy, so the message must outlive the span.
std::span<const std::uint8_t> bytesOf(const AudioSocketMessage& message) {
  if (const auto* text = std::get_if<std::string>(&message))
    return {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()};
  const auto& binary = std::get<std::vector<std::uint8_t>>(message);
  return {binary.data(), binary.size()};
}

}  // namespace

// The language is checked but does not enter the URL. Terms keep their order and each becomes its
// own keyterm parameter.
HTTPRequest DirectDeepgramStream::request(const std::string& accessToken,
                                          const std::string& language,
                                          const std::vector<std::string>& terms,
                                          const std::string& origin) {
  if (accessToken.size() > kMaximumTokenBytes || !isTokenShape(accessToken))
    refuseStream(DeepgramKind::invalidConfiguration);
  if (language != "ja" && language != "en" && language != "multi")
    refuseStream(DeepgramKind::invalidConfiguration);
  if (terms.size() > kMaximumTerms) refuseStream(DeepgramKind::invalidConfiguration);
  for (const std::string& term : terms)
    if (!isUsableTerm(term)) refuseStream(DeepgramKind::invalidConfiguration);
  if (!origin.starts_with("wss://") && !origin.starts_with("ws://"))
    refuseStream(DeepgramKind::invalidConfiguration);

  std::string url = origin + "/v1/listen?" + std::string(kFixedQuery);
  for (const std::string& term : terms) url += "&keyterm=" + percentEncoded(term);
  // The term limits alone do not bound the URL: 80 terms of 100 three-byte characters encode to 80
  // * 100 * 9 = 72000 bytes, above the limit.
  if (url.size() > kMaximumURLBytes) refuseStream(DeepgramKind::invalidConfiguration);

  HTTPRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers.set("Authorization", "Bearer " + accessToken);
  request.totalTimeout = std::chrono::seconds(60);
  return request;
}

std::shared_ptr<DirectDeepgramStream> DirectDeepgramStream::make(Configuration configuration,
                                                                 Executor& executor) {
  // Runs before the token is wiped and before the socket factory is called, so a refused
  // configuration creates no socket.
  HTTPRequest listen = request(configuration.accessToken, configuration.language,
                               configuration.terms, configuration.origin);
  // The token lives on only in the request the socket holds.
  wipeSecret(configuration.accessToken);
  std::shared_ptr<AudioFlowSocket> socket = configuration.makeSocket(std::move(listen));
  if (!socket) refuseStream(DeepgramKind::invalidConfiguration);
  // The constructor is private, which rules out std::make_shared here.
  return std::shared_ptr<DirectDeepgramStream>(
      new DirectDeepgramStream(std::move(configuration), executor, std::move(socket)));
}

DirectDeepgramStream::DirectDeepgramStream(Configuration configuration, Executor& executor,
                                           std::shared_ptr<AudioFlowSocket> socket)
    : onResult_(std::move(configuration.onResult)),
      onFailure_(std::move(configuration.onFailure)),
      handshakeTimeout_(configuration.handshakeTimeout),
      finishTimeout_(configuration.finishTimeout),
      keepAliveInterval_(configuration.keepAliveInterval),
      executor_(executor),
      socket_(std::move(socket)),
      scope_(executor) {}

// Members go in reverse order of declaration: the weak pointer factory first, then the task scope,
// then the state and socket the tasks use. Moving scope_ above those fields would let tasks
// outlive them.
DirectDeepgramStream::~DirectDeepgramStream() = default;

Nanoseconds DirectDeepgramStream::now() const {
  return executor_.clock().now(ClockKind::continuous);
}

// Cancelling a task that waits in start() or finish() cancels the whole
// stream, from a later job: the canceller may run inside the caller's own
// teardown.
std::function<void()> DirectDeepgramStream::cancellerPostingCancel() {
  // Captures the executor itself rather than the stream, so the canceller can still be called
  // after the stream is gone. The executor has to outlive it.
  return [weak = weakFactory_.weakPtr(), &executor = executor_] {
    executor.post([weak] {
      if (DirectDeepgramStream* self = weak.get()) self->cancel();
    });
  };
}

// Returns only while streaming. A cancelled or failed stream throws the reason it ended, and the
// remaining phases throw invalidState. fail() sets failure_ along with the failed phase, so the
// dereference below has a value.
void DirectDeepgramStream::admit() const {
  switch (phase_) {
    case Phase::streaming:
      return;
    case Phase::cancelled:
      throw CancellationError();
    case Phase::failed:
      throw *failure_;
    default:
      refuseStream(DeepgramKind::invalidState);
  }
}

Task<void> DirectDeepgramStream::start() {
  co_await checkCancellation();
  // Comes before the phase change, so a second start() is refused without disturbing the first
  // one.
  if (phase_ != Phase::idle) refuseStream(DeepgramKind::invalidState);
  phase_ = Phase::opening;
  CompletionAwaiter<void> opened([this](Completion<void> completion, const TaskContext&) {
    // Stored before anything that can end the stream is started, since fail() and cancel() reach
    // the waiting caller through this field.
    opening_ = completion;
    armTimeout(handshakeTimeout_, Phase::opening, DeepgramKind::connectionTimedOut);
    socket_->resume();
    handshakeTask_ = scope_.spawn(handshake());
    return cancellerPostingCancel();
  });
  co_await opened;
}

Task<void> DirectDeepgramStream::handshake() {
  bool answered = true;
  try {
    auto ping = socket_->ping();
    co_await std::move(ping);
  } catch (...) {
    // An unanswered ping fails the stream below.
    answered = false;
  }
  // A timeout or cancel() may have ended the stream while the ping was pending. A late answer must
  // not bring it back to streaming.
  if (phase_ != Phase::opening) co_return;
  if (answered)
    acceptHandshake();
  else
    fail(DeepgramKind::connectionFailed);
}

void DirectDeepgramStream::acceptHandshake() {
  // Without this the handshake timer would stay in the slot that finish() uses for its own
  // timeout.
  if (timeoutTask_) timeoutTask_->cancel();
  timeoutTask_.reset();
  // Only the handle is dropped, with no cancel, because this code runs inside the handshake task.
  handshakeTask_.reset();
  // The phase and the activity time are set before the loops are spawned: both loops stop when the
  // phase is wrong, and the keep-alive loop also stops without an activity time.
  phase_ = Phase::streaming;
  lastActivity_ = now();
  receiveTask_ = scope_.spawn(receiveLoop());
  keepAliveTask_ = scope_.spawn(keepAliveLoop());
  // Resolved last, so the caller of start() resumes on a stream that already accepts audio.
  if (auto opening = std::exchange(opening_, std::nullopt)) opening->resolve();
}

// One slot serves both timeouts, so arming a new one cancels the previous one.
void DirectDeepgramStream::armTimeout(Nanoseconds duration, Phase phase, DeepgramKind failure) {
  if (timeoutTask_) timeoutTask_->cancel();
  timeoutTask_ = scope_.spawn(timeoutBody(duration, phase, failure));
}

Task<void> DirectDeepgramStream::timeoutBody(Nanoseconds duration, Phase phase,
                                             DeepgramKind failure) {
  auto sleep = sleepFor(ClockKind::continuous, duration);
  co_await sleep;
  CancellationToken cancellation = co_await currentCancellation();
  // The phase check makes an outdated timer harmless: one armed for opening does nothing once the
  // stream is streaming.
  if (!cancellation.isCancelled() && phase_ == phase) fail(failure);
}

Task<void> DirectDeepgramStream::receiveLoop() {
  const std::shared_ptr<AudioFlowSocket> socket = socket_;
  CancellationToken cancellation = co_await currentCancellation();
  while (!cancellation.isCancelled()) {
    std::exception_ptr error;
    try {
      auto next = socket->receive();
      AudioSocketMessage message = co_await std::move(next);
      // A message that arrives after the stream has ended is dropped without reaching the result
      // handler.
      if (phase_ != Phase::streaming && phase_ != Phase::finishing) co_return;
      // Inside the try block on purpose: a provider error or an unreadable message thrown here
      // takes the same path as a failed receive.
      consume(message);
      continue;
    } catch (...) {
      error = std::current_exception();
    }
    receiveFailed(error);
    co_return;
  }
}

// A DirectDeepgramFailure already names its kind. Any other error is read by phase: it is a lost
// connection while streaming, but may be the expected end while finishing. Once the stream has
// ended, neither path changes anything.
void DirectDeepgramStream::receiveFailed(std::exception_ptr error) {
  if (const auto* failure = exceptionAs<DirectDeepgramFailure>(error)) {
    fail(failure->kind());
  } else {
    if (phase_ == Phase::streaming) {
      fail(DeepgramKind::streamClosed);
    } else if (phase_ == Phase::finishing) {
      // Both conditions are needed. Close code 1000 without the terminal metadata, or the metadata
      // followed by code 1011, counts as a failed finish.
      if (terminalMetadataReceived_ && socket_->closeCode() == 1000)
        complete();
      else
        fail(DeepgramKind::finalizationFailed);
    }
  }
}

// Message types other than the three named here are ignored. A throw from here ends the stream
// through receiveLoop().
void DirectDeepgramStream::consume(const AudioSocketMessage& message) {
  const nlohmann::json parsed = DirectDeepgramMessage::read(bytesOf(message));
  const std::string& type = DirectDeepgramMessage::type(parsed);
  if (type == "Error") refuseStream(DeepgramKind::providerFailed);
  if (type == "Metadata") {
    // Only the metadata that answers the close-stream request ends a stream.
    terminalMetadataReceived_ = phase_ == Phase::finishing;
  } else if (type == "Results") {
    if (std::optional<DirectDeepgramResult> result = DirectDeepgramMessage::result(parsed))
      if (onResult_) onResult_(*result);
  }
}

// Wakes once per interval instead of restarting a timer for each chunk. With 4 s ticks, audio that
// stops at 3.9 s has been idle for 0.1 s at the 4 s tick and 4.1 s at the 8 s tick, when the
// message goes out.
Task<void> DirectDeepgramStream::keepAliveLoop() {
  const std::shared_ptr<AudioFlowSocket> socket = socket_;
  CancellationToken cancellation = co_await currentCancellation();
  while (!cancellation.isCancelled()) {
    auto sleep = sleepFor(ClockKind::continuous, keepAliveInterval_);
    co_await sleep;
    if (phase_ != Phase::streaming || !lastActivity_) co_return;
    // Equality must count. A keep-alive sent at 8 s leaves exactly 4 s of idle time at the 12 s
    // tick, and a strict comparison would skip that tick.
    if (now() - *lastActivity_ >= keepAliveInterval_) {
      lastActivity_ = now();
      bool sent = true;
      try {
        auto keepAlive = socket->send(std::string(R"({"type":"KeepAlive"})"));
        co_await std::move(keepAlive);
      } catch (...) {
        // An unsent keep-alive fails the stream below.
        sent = false;
      }
      if (!sent) {
        if (!cancellation.isCancelled() && phase_ == Phase::streaming)
          fail(DeepgramKind::sendFailed);
        co_return;
      }
    }
  }
}

Task<void> DirectDeepgramStream::send(std::vector<std::uint8_t> chunk,
                                      std::function<void()> beforeDispatch) {
  // Samples are 16 bits wide, so an odd length would split one. This check precedes the phase
  // check, so a malformed chunk gives invalidPCM in any phase.
  if (chunk.empty() || chunk.size() > kMaximumChunkBytes || chunk.size() % 2 != 0)
    refuseStream(DeepgramKind::invalidPCM);
  admit();
  // Chunks are not queued here: a second send() during the pacing wait or the hand-over is
  // refused, and finish() is refused as well.
  if (sending_) refuseStream(DeepgramKind::invalidState);
  sending_ = true;
  // The caller keeps the stream alive until this returns, so resetting the
  // flag on every exit is safe.
  struct SendingReset {
    bool& sending;
    ~SendingReset() { sending = false; }
  } reset{sending_};

  if (nextPCMTime_ && *nextPCMTime_ > now()) {
    auto pacing = sleepFor(ClockKind::continuous, *nextPCMTime_ - now());
    co_await pacing;
  }
  co_await checkCancellation();
  // The stream may have ended during the pacing wait.
  admit();
  co_await checkCancellation();
  if (beforeDispatch) beforeDispatch();
  // Repeated because beforeDispatch is the caller's code and may itself have cancelled the stream.
  admit();

  // Read before the chunk is moved into the socket call below.
  const std::size_t length = chunk.size();
  const Nanoseconds dispatched = now();
  lastActivity_ = dispatched;
  // Counted from the actual dispatch, so idle time earns no credit for a later burst. 4800 bytes
  // hold the next chunk back by 80 ms, and 2 bytes by 33333 ns after truncation. Multiplying first
  // keeps the precision and fits easily in 64 bits.
  nextPCMTime_ = dispatched + Nanoseconds(static_cast<std::int64_t>(length) * 1'000'000'000 /
                                          kPacedBytesPerSecond);
  bool accepted = true;
  try {
    auto handOver = socket_->send(std::move(chunk));
    co_await std::move(handOver);
  } catch (...) {
    // Refused audio fails the stream below.
    accepted = false;
  }
  if (!accepted) {
    // If the stream ended while the socket held the chunk, its phase is left alone and the caller
    // gets that earlier reason instead of sendFailed.
    if (phase_ == Phase::streaming) fail(DeepgramKind::sendFailed);
    if (phase_ == Phase::failed) throw *failure_;
    if (phase_ == Phase::cancelled) throw CancellationError();
    refuseStream(DeepgramKind::sendFailed);
  }
  // The socket has taken the chunk by now, so an error from these checks does not mean that the
  // audio was not sent.
  co_await checkCancellation();
  admit();
}

// May be called again while finishing, when the callers wait for the same end, and after
// completion, when it returns at once.
Task<void> DirectDeepgramStream::finish() {
  co_await checkCancellation();
  switch (phase_) {
    case Phase::streaming:
      if (sending_) refuseStream(DeepgramKind::invalidState);
      break;
    case Phase::finishing:
      break;
    case Phase::complete:
      co_return;
    case Phase::cancelled:
      throw CancellationError();
    case Phase::failed:
      throw *failure_;
    default:
      refuseStream(DeepgramKind::invalidState);
  }
  CompletionAwaiter<void> finished([this](Completion<void> completion, const TaskContext&) {
    closing_.push_back(completion);
    // Only the first caller changes the phase and sends the close request. The keep-alive loop
    // stops first, and the receive loop keeps running to collect the last results, the metadata
    // and the close.
    if (phase_ == Phase::streaming) {
      phase_ = Phase::finishing;
      if (keepAliveTask_) keepAliveTask_->cancel();
      keepAliveTask_.reset();
      armTimeout(finishTimeout_, Phase::finishing, DeepgramKind::finalizationTimedOut);
      closeSignalTask_ = scope_.spawn(closeSignal());
    }
    return cancellerPostingCancel();
  });
  co_await finished;
}

// A successful send changes nothing here, since the provider's answer arrives through
// receiveLoop().
Task<void> DirectDeepgramStream::closeSignal() {
  const std::shared_ptr<AudioFlowSocket> socket = socket_;
  bool sent = true;
  try {
    auto closeStream = socket->send(std::string(R"({"type":"CloseStream"})"));
    co_await std::move(closeStream);
  } catch (...) {
    // An unsent close fails a finishing stream below.
    sent = false;
  }
  if (!sent && phase_ == Phase::finishing) fail(DeepgramKind::finalizationFailed);
}

void DirectDeepgramStream::complete() {
  // Set first, so a task woken by the cancel or the close below finds a finished stream and does
  // not report a failure.
  phase_ = Phase::complete;
  stopTasks();
  socket_->close();
  resumeAll(nullptr);
}

void DirectDeepgramStream::fail(DeepgramKind kind) {
  // The first ending wins, so a later error cannot replace failure_ or report a second time.
  if (phase_ != Phase::opening && phase_ != Phase::streaming && phase_ != Phase::finishing) return;
  // Read before the phase is overwritten. A handshake failure reaches only the caller of start(),
  // while a later one also goes to the failure handler.
  const bool afterHandshake = phase_ != Phase::opening;
  phase_ = Phase::failed;
  failure_ = DirectDeepgramFailure(kind);
  stopTasks();
  socket_->close();
  resumeAll(std::make_exception_ptr(DirectDeepgramFailure(kind)));
  if (afterHandshake && onFailure_) {
    // A later job: the handler may drop this stream, which must not happen
    // inside one of its own tasks.
    executor_.post([weak = weakFactory_.weakPtr(), kind] {
      DirectDeepgramStream* self = weak.get();
      if (self == nullptr) return;
      // The handler may drop the stream, and with it the stored handler.
      const FailureHandler handler = self->onFailure_;
      handler(DirectDeepgramFailure(kind));
    });
  }
}

void DirectDeepgramStream::cancel() {
  // Unlike fail(), this also ends an idle stream, closing a socket that was never resumed. A
  // stream that has already ended keeps its phase and failure.
  if (phase_ != Phase::idle && phase_ != Phase::opening && phase_ != Phase::streaming &&
      phase_ != Phase::finishing)
    return;
  phase_ = Phase::cancelled;
  stopTasks();
  socket_->close();
  resumeAll(std::make_exception_ptr(CancellationError()));
}

// Often runs inside one of these very tasks, for example when receiveLoop() reports a failure, so
// it requests cancellation and drops the handles without waiting for them to end.
void DirectDeepgramStream::stopTasks() {
  for (std::optional<TaskHandle>* task :
       {&handshakeTask_, &receiveTask_, &keepAliveTask_, &closeSignalTask_, &timeoutTask_}) {
    if (*task) (*task)->cancel();
    task->reset();
  }
}

// A null error means success. Both fields are emptied before any waiter is answered, so a nested
// call finds nothing left to answer twice.
void DirectDeepgramStream::resumeAll(std::exception_ptr error) {
  std::optional<Completion<void>> opening = std::exchange(opening_, std::nullopt);
  std::vector<Completion<void>> closing = std::exchange(closing_, {});
  if (opening) error ? opening->reject(error) : opening->resolve();
  for (const Completion<void>& completion : closing)
    error ? completion.reject(error) : completion.resolve();
}

}  // namespace norvale
