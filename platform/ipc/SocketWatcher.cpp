/*
 * Runs one background thread over an epoll set and calls the Ready behind each socket that has
 * input or has hung up. add and remove change the set and the entry map under a mutex; Core::run
 * looks reported keys up under the same mutex. The thread shares ownership of Core, so the
 * destructor can raise the stop flag, write to the eventfd, and then join the thread or detach it.
 */
#include "platform/ipc/SocketWatcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

namespace norvale {

namespace {
// epoll's key for the wake-up eventfd; sockets get keys from 1 on.
constexpr std::uint64_t kWakeKey = 0;
}  // namespace

struct SocketWatcher::Core {
  struct Entry {
    int socket = -1;
    std::weak_ptr<Ready> ready;
  };

  int epoll = -1;
  int wake = -1;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::map<std::uint64_t, Entry> entries;
  // Counts up and is not reset, so a late event for a removed socket cannot match a newer socket
  // that was given the same descriptor number.
  std::uint64_t nextKey = kWakeKey + 1;

  Core() {
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    if (epoll < 0 || wake < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event) != 0) {
      // Saved before closeAll, whose close calls may overwrite errno. A constructor that throws
      // never gets its destructor run, so the descriptors are closed here.
      const int error = errno;
      closeAll();
      throw std::system_error(error, std::generic_category(), "socket watcher");
    }
  }
  ~Core() { closeAll(); }

  void closeAll() {
    if (epoll >= 0) ::close(epoll);
    if (wake >= 0) ::close(wake);
    epoll = wake = -1;
  }

  void run() {
    epoll_event events[32];
    while (!stopping) {
      const int count = ::epoll_wait(epoll, events, 32, -1);
      if (count < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (int i = 0; i < count && !stopping; ++i) {
        const std::uint64_t key = events[i].data.u64;
        if (key == kWakeKey) {
          std::uint64_t drained = 0;
          [[maybe_unused]] ssize_t read = ::read(wake, &drained, sizeof drained);
          continue;
        }
        std::shared_ptr<Ready> ready;
        {
          std::lock_guard lock(mutex);
          auto it = entries.find(key);
          if (it == entries.end()) continue;  // removed since epoll reported it
          ready = it->second.ready.lock();
          if (!ready) {
            // Its owner went without removing it: stop watching a socket that may be gone.
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, it->second.socket, nullptr);
            entries.erase(it);
            continue;
          }
        }
        // Called without the mutex, so a ready() may itself call add or remove without deadlock;
        // the shared_ptr keeps the object alive meanwhile.
        ready->ready();
      }
    }
  }
};

SocketWatcher::SocketWatcher() : core_(std::make_shared<Core>()) {
  thread_ = std::thread([core = core_] { core->run(); });
}

SocketWatcher::~SocketWatcher() {
  // Set before the write, so that the thread finds it raised when the eventfd wakes it.
  core_->stopping = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(core_->wake, &one, sizeof one);
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();  // the last owner let go from a ready(): the thread ends by itself
  else
    thread_.join();
}

std::uint64_t SocketWatcher::add(int socket, std::weak_ptr<Ready> ready) {
  // Held over both steps: an event may come as soon as epoll_ctl succeeds, and run must not look
  // for the key before its entry exists.
  std::lock_guard lock(core_->mutex);
  const std::uint64_t key = core_->nextKey++;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.u64 = key;
  if (::epoll_ctl(core_->epoll, EPOLL_CTL_ADD, socket, &event) != 0) return 0;
  core_->entries.emplace(key, Core::Entry{socket, std::move(ready)});
  return key;
}

void SocketWatcher::remove(int socket, std::uint64_t key) {
  std::lock_guard lock(core_->mutex);
  if (core_->entries.erase(key) == 0) return;
  ::epoll_ctl(core_->epoll, EPOLL_CTL_DEL, socket, nullptr);
}

bool SocketWatcher::onWatcherThread() const {
  return thread_.get_id() == std::this_thread::get_id();
}

}  // namespace norvale
