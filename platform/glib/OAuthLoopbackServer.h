#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Clock.h"
#include "platform/loopback/OAuthLoopback.h"

namespace norvale {

class GLibExecutor;

// A minimal HTTP/1.1 server, private to one login attempt, on 127.0.0.1 at a
// port the system picks. It waits for the browser's redirect at the end of
// the login, hands the one-time code of the first valid callback to
// receive(), and shows the browser a short page. Whether a request is the
// valid callback is the login's rule: the server hands each complete request
// head, as received, to the reader it was made with.
//
// - Main thread only: the listener and every connection run on the
//   executor's main context; all state is touched there, without locks.
// - Trust: every byte from a client is untrusted. At most 8 connections at
//   a time, 8193 bytes read and 10 s of life per connection, 600 s for the
//   server; everything that is not exactly the expected callback gets a
//   refusal page and the server keeps waiting. One callback is accepted per
//   life; later ones are closed without a reply.
// - A reply, once started, is written out completely before its connection
//   closes, also when the server stops or is destroyed meanwhile.
// - Callbacks hold the server weakly; nothing re-enters the caller: awaiting
//   tasks resume in later jobs on their executor.
class OAuthLoopbackServer final : public OAuthLoopback {
 public:
  struct Timing {
    Nanoseconds connectionDeadline = std::chrono::seconds(10);
    Nanoseconds lifetime = std::chrono::seconds(600);
  };

  // Gives the one-time code of the head of one request (untrusted bytes,
  // ending with the empty line) when it is exactly the callback that carries
  // `flowID` for a listener on `port`, or nothing to refuse it.
  using CallbackReader = std::function<std::optional<std::string>(
      std::string_view head, std::uint16_t port, std::string_view flowID)>;

  static constexpr std::size_t maximumConnections = 8;
  static constexpr std::size_t maximumReadBytes = 8193;
  // A head still unfinished at this size is refused without reading on.
  static constexpr std::size_t maximumHeadBytes = 8192;

  OAuthLoopbackServer(GLibExecutor& executor, CallbackReader readCallback);
  OAuthLoopbackServer(GLibExecutor& executor, CallbackReader readCallback, Timing timing);
  ~OAuthLoopbackServer() override;
  OAuthLoopbackServer(const OAuthLoopbackServer&) = delete;
  OAuthLoopbackServer& operator=(const OAuthLoopbackServer&) = delete;

  // Fails with LoopbackFailure(configuration) while a listener exists, and
  // with LoopbackListenerError when the system refuses the listener.
  Task<std::uint16_t> start() override;
  void expect(std::string flowID) override;
  Task<std::string> receive() override;
  void cancel() override;

  // The bound port once started, else 0.
  std::uint16_t port() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norvale
