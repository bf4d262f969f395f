/*
 * Answers each connection on a loopback port with one fixed byte string, once the head of the
 * request has been read. The constructor starts a thread that serves connections one after
 * another; the destructor wakes it through a pipe and joins it before closing the descriptors it
 * uses.
 */
#include "platform/soup/RawReplyServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace norvale {

RawReplyServer::RawReplyServer(std::string reply) : reply_(std::move(reply)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port lets the system choose a free one, which getsockname() reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("raw reply server: cannot listen");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawReplyServer::~RawReplyServer() {
  const char stop = 0;
  (void)!::write(wake_[1], &stop, 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string RawReplyServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawReplyServer::requestHeads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void RawReplyServer::serve() {
  for (;;) {
    pollfd waits[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) return;
    // Checked before the listener, so a stop wins over a connection that is waiting.
    if (waits[1].revents != 0) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void RawReplyServer::answer(int connection) {
  std::string head;
  char buffer[4096];
  // The blank line may be split between two reads, so the whole text collected so far is searched.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) return;
    head.append(buffer, static_cast<std::size_t>(count));
  }
  {
    std::lock_guard lock(mutex_);
    heads_.push_back(head.substr(0, head.find("\r\n\r\n")));
  }
  std::size_t sent = 0;
  while (sent < reply_.size()) {
    // send() may take only part of the reply; with MSG_NOSIGNAL a departed client gives an error
    // instead of a SIGPIPE.
    const ssize_t count =
        ::send(connection, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return;
    sent += static_cast<std::size_t>(count);
  }
  // Everything sent arrives before the end of the stream: the request was
  // read whole, so closing sends no reset.
  ::shutdown(connection, SHUT_WR);
}

}  // namespace norvale
