#pragma once

#include <cstdint>
#include <memory>
#include <thread>

namespace norvale {

// One I/O thread that waits on many sockets at once (epoll), so a connector or
// a listener costs one thread however many connections it has open, and no
// thread is started per connection.
//
// A watched socket's Ready::ready runs on that thread, one call at a time
// across all the sockets of one watcher, whenever the socket has something to
// read, was hung up or failed (level-triggered: it runs again while that
// stays so). The watcher keeps only a weak reference to each Ready; remove()
// before the socket is closed. The thread sleeps in epoll_wait with no
// timeout: with nothing to read it never wakes. It ends once the watcher is
// destroyed, also when that happens on the thread itself.
class SocketWatcher {
 public:
  class Ready {
   public:
    virtual ~Ready() = default;
    virtual void ready() = 0;
  };

  // Throws std::system_error when the thread cannot be set up.
  SocketWatcher();
  ~SocketWatcher();
  SocketWatcher(const SocketWatcher&) = delete;
  SocketWatcher& operator=(const SocketWatcher&) = delete;

  // Starts watching `socket` for reading; the key to remove it, or 0 when it
  // could not be watched.
  std::uint64_t add(int socket, std::weak_ptr<Ready> ready);
  // The watcher picks the socket no more once it returns; a call it had
  // already picked may still start, so each Ready checks its own state first.
  void remove(int socket, std::uint64_t key);
  bool onWatcherThread() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace norvale
