/*
 * Carries frames over Unix-domain sockets and identifies the process at the other end. Connecting
 * and accepting both lead through peerOf, and a connection object is made only once its peer is
 * known. Reading happens in the ready() methods, called by a SocketWatcher that a connector or
 * listener shares with its connections; each connection holds a reference to it, so it can outlive
 * its maker. Ending runs in a fixed order: an atomic flag is set, the socket leaves the watcher,
 * and the handling mutex lets other threads wait for a running handler.
 */
#include "platform/ipc/SeqPacketSocket.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/ipc/SocketWatcher.h"

#ifndef SO_PEERPIDFD
// Headers may lack the name although the running kernel knows the option. If the kernel refuses
// it, peerOf falls back to pidfd_open.
#define SO_PEERPIDFD 77
#endif

namespace norvale {

namespace {

// Sole owner of a descriptor: it can be moved but not copied, and a moved-from object holds -1, so
// no number is closed twice. 0 is a valid descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::optional<std::uint32_t> procSessionOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/sessionid");
  unsigned long long value = 0;
  // Read into a wider type so that a number beyond 32 bits is rejected instead of wrapping into
  // some other session's id.
  if (!(file >> value) || value > 0xffffffffull) return std::nullopt;
  if (value == 0xffffffffull) return std::nullopt;  // no login session recorded
  return static_cast<std::uint32_t>(value);
}

std::string executableOf(pid_t pid) {
  std::vector<char> buffer(4096);
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  // readlink adds no terminating zero, so the string is built from the returned length. An empty
  // result means the link could not be read.
  if (length <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The peer of a connected socket, or nothing when it cannot be read firmly.
std::optional<PacketPeer> peerOf(int socket, const SeqPacketOptions& options) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    return std::nullopt;
  int pidfd = -1;
  // getsockopt overwrites the length, so it must be set again for the smaller int.
  length = sizeof pidfd;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0) {
    // Older kernels: a handle taken now leaves a window for a reused pid.
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, credentials.pid, 0));
  }
  FileDescriptor handle(pidfd);
  if (!handle) return std::nullopt;
  PacketPeer peer;
  peer.uid = credentials.uid;
  peer.pid = credentials.pid;
  // This read and the next go by process number, which could be reused in between. The pidfd stays
  // bound to one process, so signal 0 sent through it afterwards, which delivers nothing, shows
  // that this process still held the number.
  peer.sessionID =
      options.sessionOf ? options.sessionOf(credentials.pid) : procSessionOf(credentials.pid);
  peer.executable = executableOf(credentials.pid);
  // Still the same living process after the reads.
  if (::syscall(SYS_pidfd_send_signal, handle.get(), 0, nullptr, 0) != 0) return std::nullopt;
  return peer;
}

class SeqPacketConnection final : public PacketConnection {
 public:
  SeqPacketConnection(FileDescriptor socket, PacketPeer peer, std::size_t maximumFrame,
                      std::shared_ptr<SocketWatcher> watcher)
      : state_(std::make_shared<State>()), peer_(std::move(peer)) {
    state_->socket = std::move(socket);
    state_->maximumFrame = maximumFrame;
    state_->watcher = std::move(watcher);
  }
  // close() comes first, so a ready() that takes the mutex later finds the flag set and returns.
  // Locking then waits out a handler already running; on the watcher's own thread that lock may be
  // held by the caller itself and would never come free. Elsewhere, the caller must not hold a
  // lock that a running handler needs.
  ~SeqPacketConnection() override {
    close();
    // A handler running on the watcher's thread finishes before the connection goes,
    // unless the connection is dropped from that very thread.
    if (!state_->watcher->onWatcherThread()) std::lock_guard wait(state_->handling);
  }

  void start(FrameHandler onFrame, ClosedHandler onClosed) override {
    state_->onFrame = std::move(onFrame);
    state_->onClosed = std::move(onClosed);
    state_->buffer.resize(state_->maximumFrame + 1);
    // Handlers and buffer are in place before add(), because ready() may run at once on the other
    // thread. The mutex covers the flag and the key together: either close() came first and
    // nothing is added, or its stopWatching() waits here and then finds the key to remove.
    std::lock_guard lock(state_->keyMutex);
    if (state_->closing) return;
    state_->key = state_->watcher->add(state_->socket.get(), state_);
    if (state_->key == 0) state_->closing = true;
  }

  // A frame must not be empty: the receiving end takes length 0 for the end of the stream.
  // MSG_NOSIGNAL turns a vanished peer into a false result instead of a SIGPIPE that would kill
  // the process.
  bool send(std::string_view frame) override {
    std::lock_guard lock(state_->sendMutex);
    if (state_->closing) return false;
    const ssize_t sent =
        ::send(state_->socket.get(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_EOR);
    return sent == static_cast<ssize_t>(frame.size());
  }

  const PacketPeer& peer() const override { return peer_; }

  void close() override {
    // Whoever sets the flag first, this call or ready(), does the ending; so onClosed does not
    // follow a local close that came first. The descriptor is shut down but stays open until the
    // state goes, so its number cannot be reused under a running ready().
    if (state_->closing.exchange(true)) return;
    state_->stopWatching();
    std::lock_guard lock(state_->sendMutex);
    ::shutdown(state_->socket.get(), SHUT_RDWR);
  }

 private:
  struct State final : SocketWatcher::Ready {
    FileDescriptor socket;
    std::size_t maximumFrame = 0;
    std::shared_ptr<SocketWatcher> watcher;
    std::atomic<bool> closing{false};
    std::mutex sendMutex;
    // Held while a handler runs, so that dropping the connection can wait for it.
    std::mutex handling;
    std::mutex keyMutex;
    // 0 while the socket is not on the watcher; guarded by keyMutex.
    std::uint64_t key = 0;
    FrameHandler onFrame;
    ClosedHandler onClosed;
    std::vector<char> buffer;

    void stopWatching() {
      std::lock_guard lock(keyMutex);
      if (key != 0) watcher->remove(socket.get(), std::exchange(key, 0));
    }

    // One frame per call; the watcher calls again while more are waiting.
    void ready() override {
      std::lock_guard running(handling);
      if (closing) return;
      // With a limit of 16, a frame of 5000 bytes stores 17 but MSG_TRUNC still returns 5000, so
      // it is refused and never delivered cut. The socket is blocking, hence MSG_DONTWAIT: a
      // wake-up without data must not hold the shared thread.
      const ssize_t length =
          ::recv(socket.get(), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
      if (length < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // End of stream, an error, or a frame over the limit: the connection ends.
      if (length <= 0 || static_cast<std::size_t>(length) > maximumFrame) {
        if (closing.exchange(true)) return;
        stopWatching();
        {
          std::lock_guard lock(sendMutex);
          ::shutdown(socket.get(), SHUT_RDWR);
        }
        // The send and key mutexes are free by now, so the handler may call send(), which returns
        // false, or close(), which does nothing more.
        onClosed();
        return;
      }
      onFrame(std::string(buffer.data(), static_cast<std::size_t>(length)));
    }
  };

  std::shared_ptr<State> state_;
  PacketPeer peer_;
};

// lstat does not follow a link, so a link to a folder fails. The mode must match exactly, special
// bits included: 0750 and 02700 both fail.
bool privateFolder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 07777) == 0700;
}

// "/run/x/service" gives "/run/x" and a bare name gives ".". "/service" gives an empty string,
// which privateFolder rejects.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit as well: with Linux's 108 bytes, the longest path is 107.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

class SeqPacketConnector final : public PacketConnector {
 public:
  explicit SeqPacketConnector(SeqPacketOptions options)
      : options_(std::move(options)), watcher_(std::make_shared<SocketWatcher>()) {}

  // The folder is checked first, since the socket's owner and mode say little if other users could
  // replace the entry. Each early return closes the socket through its FileDescriptor.
  std::unique_ptr<PacketConnection> connect() override {
    if (!privateFolder(folderOf(options_.path))) return nullptr;
    struct stat info {};
    if (::lstat(options_.path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0600)
      return nullptr;
    sockaddr_un address;
    if (!fillAddress(options_.path, address)) return nullptr;
    FileDescriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket) return nullptr;
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return nullptr;
    std::optional<PacketPeer> peer = peerOf(socket.get(), options_);
    if (!peer) return nullptr;
    return std::make_unique<SeqPacketConnection>(std::move(socket), std::move(*peer),
                                                 options_.maximumFrame, watcher_);
  }

 private:
  SeqPacketOptions options_;
  // Reads every connection this connector opens.
  std::shared_ptr<SocketWatcher> watcher_;
};

class SeqPacketListener final : public PacketListener {
 public:
  // The order matters. The folder is made private before anything is put in it; chmod follows
  // mkdir because an existing folder keeps its old mode. A leftover socket file is unlinked, as
  // bind() fails on an existing path. The socket gets mode 0600 before listen(), and until then no
  // connection is accepted.
  explicit SeqPacketListener(SeqPacketOptions options) : accepting_(std::make_shared<Accepting>()) {
    Accepting& accepting = *accepting_;
    accepting.options = std::move(options);
    const std::string& path = accepting.options.path;
    const std::string folder = folderOf(path);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::system_error(errno, std::generic_category(), "mkdir");
    if (::chmod(folder.c_str(), 0700) != 0 || !privateFolder(folder))
      throw std::system_error(EPERM, std::generic_category(), "socket folder");
    ::unlink(path.c_str());
    sockaddr_un address;
    if (!fillAddress(path, address))
      throw std::system_error(ENAMETOOLONG, std::generic_category(), "socket path");
    // Non-blocking, so that a connection gone before accept() cannot hold the thread.
    accepting.socket =
        FileDescriptor(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!accepting.socket ||
        ::bind(accepting.socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) !=
            0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(accepting.socket.get(), 16) != 0)
      throw std::system_error(errno, std::generic_category(), "listen");
    accepting.watcher = std::make_shared<SocketWatcher>();
  }
  ~SeqPacketListener() override {
    stop();
    ::unlink(accepting_->options.path.c_str());
  }

  void start(AcceptHandler onAccept) override {
    accepting_->onAccept = std::move(onAccept);
    std::lock_guard lock(accepting_->keyMutex);
    if (accepting_->stopping) return;
    accepting_->key = accepting_->watcher->add(accepting_->socket.get(), accepting_);
  }

  // Ends accepting only: connections already handed out stay on the watcher and go on reading. As
  // in the connection's destructor, the wait is skipped on the watcher's thread, so an accept
  // handler may call this.
  void stop() override {
    if (accepting_->stopping.exchange(true)) return;
    {
      std::lock_guard lock(accepting_->keyMutex);
      if (accepting_->key != 0)
        accepting_->watcher->remove(accepting_->socket.get(), std::exchange(accepting_->key, 0));
    }
    if (!accepting_->watcher->onWatcherThread()) std::lock_guard wait(accepting_->handling);
  }

 private:
  // The listening socket on the watcher that also reads every accepted connection.
  struct Accepting final : SocketWatcher::Ready {
    SeqPacketOptions options;
    FileDescriptor socket;
    std::shared_ptr<SocketWatcher> watcher;
    std::atomic<bool> stopping{false};
    std::mutex handling;
    std::mutex keyMutex;
    std::uint64_t key = 0;
    AcceptHandler onAccept;

    void ready() override {
      std::lock_guard running(handling);
      if (stopping) return;
      FileDescriptor accepted(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!accepted) return;
      // A refused peer's socket closes on return, so the client sees its connection end.
      std::optional<PacketPeer> peer = peerOf(accepted.get(), options);
      if (!peer) return;  // a peer that cannot be read is not let in
      onAccept(std::make_unique<SeqPacketConnection>(std::move(accepted), std::move(*peer),
                                                     options.maximumFrame, watcher));
    }
  };

  std::shared_ptr<Accepting> accepting_;
};

}  // namespace

// Checks nothing yet; connect() looks at the path each time, so the service may appear later.
std::unique_ptr<PacketConnector> makeSeqPacketConnector(SeqPacketOptions options) {
  return std::make_unique<SeqPacketConnector>(std::move(options));
}

std::unique_ptr<PacketListener> makeSeqPacketListener(SeqPacketOptions options) {
  return std::make_unique<SeqPacketListener>(std::move(options));
}

// A relative runtime folder counts as none. "/run/user/1000" with "app" and "service" gives
// "/run/user/1000/app/service".
std::optional<std::string> runtimeSocketPath(const std::string& folder, const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  return std::string(runtime) + "/" + folder + "/" + name;
}

}  // namespace norvale
