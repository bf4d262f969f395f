/*
 * Each open() records its request and then takes the oldest scripted step: a reply, an error or a
 * hang. With the script empty it asks the handler, and with no handler it throws. A reply's body
 * is cut into pieces and handed out by a stream, which adds to a counter shared with the transport
 * when it is stopped before its end.
 */
#include "platform/net/FakeHTTPTransport.h"

#include <stdexcept>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/Sleep.h"
#include "base/async/Task.h"
#include "platform/net/TransportError.h"

namespace norvale {

namespace {

// Never completes on its own; the task's cancellation ends it.
CompletionAwaiter<void> untilCancelled() {
  return CompletionAwaiter<void>([](Completion<void> completion, const TaskContext&) {
    return std::function<void()>(
        [completion] { completion.reject(std::make_exception_ptr(CancellationError())); });
  });
}

// A stream is either ended or stopped, whichever comes first, so it adds at most one to the shared
// counter. Holding that counter by shared_ptr lets the stream outlive the transport.
class FakeBodyStream final : public HTTPBodyStream {
 public:
  FakeBodyStream(std::deque<std::string> pieces, std::exception_ptr error,
                 std::shared_ptr<std::size_t> stopped)
      : pieces_(std::move(pieces)), error_(std::move(error)), stopped_(std::move(stopped)) {}
  // Dropping a stream that was not read to its end counts as stopping it.
  ~FakeBodyStream() override { cancel(); }

  Task<std::optional<std::string>> next() override {
    co_await checkCancellation();
    if (stoppedHere_) throw TransportError(TransportErrorKind::cancelled, "body stream cancelled");
    if (!pieces_.empty()) {
      std::string piece = std::move(pieces_.front());
      pieces_.pop_front();
      co_return piece;
    }
    // Set before the error is thrown, so a body that fails is not counted as stopped. Reading the
    // last piece is not enough to end the stream: that takes one more next(), the one that gives
    // nullopt or the error.
    ended_ = true;
    if (error_) std::rethrow_exception(error_);
    co_return std::nullopt;
  }

  void cancel() override {
    if (ended_ || stoppedHere_) return;
    stoppedHere_ = true;
    ++*stopped_;
  }

 private:
  std::deque<std::string> pieces_;
  std::exception_ptr error_;
  std::shared_ptr<std::size_t> stopped_;
  bool ended_ = false;
  bool stoppedHere_ = false;
};

// "abcde" with a piece size of 2 gives "ab", "cd" and "e". A size of 0 means one whole piece; left
// at 0, the loop would not advance. An empty body gives no pieces, so the first next() already
// reports the end.
std::deque<std::string> piecesOf(const std::string& body, std::size_t pieceSize) {
  std::deque<std::string> pieces;
  if (body.empty()) return pieces;
  if (pieceSize == 0) pieceSize = body.size();
  for (std::size_t at = 0; at < body.size(); at += pieceSize)
    pieces.push_back(body.substr(at, pieceSize));
  return pieces;
}

}  // namespace

FakeHTTPTransport::FakeHTTPTransport() = default;
FakeHTTPTransport::~FakeHTTPTransport() = default;

void FakeHTTPTransport::enqueue(Reply reply) {
  script_.push_back(Step{Step::Kind::reply, std::move(reply), nullptr});
}

void FakeHTTPTransport::enqueueError(std::exception_ptr error) {
  script_.push_back(Step{Step::Kind::error, {}, std::move(error)});
}

void FakeHTTPTransport::enqueueHang() {
  script_.push_back(Step{Step::Kind::hang, {}, nullptr});
}

void FakeHTTPTransport::setHandler(Handler handler) {
  handler_ = std::move(handler);
}

Task<HTTPStreamingResponse> FakeHTTPTransport::open(HTTPRequest request) {
  // Seen as sent: a shared body reads like a plain one, and stays shared
  // so that a test can tell it was not copied on its way here.
  if (request.sharedBody) request.body = *request.sharedBody;
  // Recorded before a step is chosen, so requests that fail, hang or have no reply scripted are
  // seen by the test too.
  requests_.push_back(request);
  Step step;
  if (!script_.empty()) {
    step = std::move(script_.front());
    script_.pop_front();
  } else if (handler_) {
    step = Step{Step::Kind::reply, handler_(request), nullptr};
  } else {
    throw std::logic_error("FakeHTTPTransport: no scripted reply for " + request.method + " " +
                           request.url);
  }
  // This wait can only end by being rejected with CancellationError, so a hang does not reach the
  // reply code below.
  if (step.kind == Step::Kind::hang) co_await untilCancelled();
  co_await yieldNow();
  // Checked before the step is used, so a cancelled task gets its cancellation rather than the
  // scripted error or reply.
  co_await checkCancellation();
  if (step.kind == Step::Kind::error) std::rethrow_exception(step.error);
  Reply& reply = step.reply;
  HTTPResponseHead head;
  head.status = reply.status;
  head.headers = reply.headers;
  head.url = request.url;
  // Defaults to the body's size in bytes. A scripted value may disagree, for example 10 for a body
  // of 5 bytes, to imitate a body that ends short.
  head.expectedLength = reply.expectedLength.value_or(static_cast<std::int64_t>(reply.body.size()));
  auto body = std::make_unique<FakeBodyStream>(piecesOf(reply.body, reply.pieceSize),
                                               reply.bodyError, stoppedBodies_);
  co_return HTTPStreamingResponse{std::move(head), std::move(body)};
}

}  // namespace norvale
