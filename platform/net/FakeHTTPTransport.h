#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/HTTPTransport.h"

namespace norvale {

// A scripted stand-in for the HTTP transport in core tests: it records every
// request it is given and answers each from a FIFO of scripted steps (a
// reply, an error, or a wait that only the task's cancellation ends), then
// from a handler when the script is empty. Replies arrive one executor turn
// later, as from a network; bodies can be cut into pieces and end in an
// error, so byte caps and mid-body failures can be exercised.
//
// Runs on whichever executor the awaiting task uses; single-threaded.
// Trusts its script: it is a test tool.
class FakeHTTPTransport final : public HTTPTransport {
 public:
  struct Reply {
    int status = 200;
    HTTPHeaders headers;
    std::string body;
    // The announced length; absent: the body's size. -1 announces none.
    std::optional<std::int64_t> expectedLength;
    // The body is handed out in pieces of this many bytes; 0: one piece.
    std::size_t pieceSize = 0;
    // Thrown by the body stream after the last piece, instead of its end.
    std::exception_ptr bodyError;
  };
  using Handler = std::function<Reply(const HTTPRequest&)>;

  FakeHTTPTransport();
  ~FakeHTTPTransport() override;

  void enqueue(Reply reply);
  // open() throws `error` (a TransportError, say).
  void enqueueError(std::exception_ptr error);
  // open() waits until its task is cancelled and then throws CancellationError.
  void enqueueHang();
  // Answers requests when the script is empty. Without a handler, an
  // unscripted request makes open() throw std::logic_error.
  void setHandler(Handler handler);

  Task<HTTPStreamingResponse> open(HTTPRequest request) override;

  // Every request given to open(), in order.
  const std::vector<HTTPRequest>& requests() const { return requests_; }
  // How many bodies were stopped (cancel() or destroyed) before their end.
  std::size_t stoppedBodies() const { return *stoppedBodies_; }
  // Scripted steps not used yet.
  std::size_t pendingSteps() const { return script_.size(); }

 private:
  struct Step {
    enum class Kind { reply, error, hang } kind = Kind::reply;
    Reply reply;
    std::exception_ptr error;
  };
  std::deque<Step> script_;
  Handler handler_;
  std::vector<HTTPRequest> requests_;
  std::shared_ptr<std::size_t> stoppedBodies_ = std::make_shared<std::size_t>(0);
};

}  // namespace norvale
