#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvale {

// Test-only: a TCP server on 127.0.0.1 that answers each connection with
// bytes written exactly as given (a reply no real HTTP server library would
// send: a chunked body cut before its last chunk, a content coding nobody
// asked for) and then closes the connection. Records each request's head.
//
// Its own thread serves; the methods may be called from any thread. The
// destructor stops the thread.
class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply);
  ~RawReplyServer();
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  std::string url(const std::string& path) const;
  // The heads (request line and header lines) of the requests served so far.
  std::vector<std::string> requestHeads() const;

 private:
  void serve();
  void answer(int connection);

  const std::string reply_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace norvale
