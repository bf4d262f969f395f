#include "platform/ipc/SeqPacketSocket.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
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
#include <thread>
#include <utility>
#include <vector>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace norvale {

namespace {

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
  if (!(file >> value) || value > 0xffffffffull) return std::nullopt;
  if (value == 0xffffffffull) return std::nullopt;  // no login session recorded
  return static_cast<std::uint32_t>(value);
}

std::string executableOf(pid_t pid) {
  std::vector<char> buffer(4096);
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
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
  peer.sessionID =
      options.sessionOf ? options.sessionOf(credentials.pid) : procSessionOf(credentials.pid);
  peer.executable = executableOf(credentials.pid);
  // Still the same living process after the reads.
  if (::syscall(SYS_pidfd_send_signal, handle.get(), 0, nullptr, 0) != 0) return std::nullopt;
  return peer;
}

class SeqPacketConnection final : public PacketConnection {
 public:
  SeqPacketConnection(FileDescriptor socket, PacketPeer peer, std::size_t maximumFrame)
      : state_(std::make_shared<State>()), peer_(std::move(peer)) {
    state_->socket = std::move(socket);
    state_->wake = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    state_->maximumFrame = maximumFrame;
  }
  ~SeqPacketConnection() override {
    close();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // dropped from its own handler: the thread ends by itself
    else
      thread_.join();
  }

  void start(FrameHandler onFrame, ClosedHandler onClosed) override {
    thread_ = std::thread([state = state_, onFrame = std::move(onFrame),
                           onClosed = std::move(onClosed)] { run(*state, onFrame, onClosed); });
  }

  bool send(std::string_view frame) override {
    std::lock_guard lock(state_->sendMutex);
    if (state_->closing) return false;
    const ssize_t sent =
        ::send(state_->socket.get(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_EOR);
    return sent == static_cast<ssize_t>(frame.size());
  }

  const PacketPeer& peer() const override { return peer_; }

  void close() override {
    if (state_->closing.exchange(true)) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(state_->wake.get(), &one, sizeof one);
    std::lock_guard lock(state_->sendMutex);
    ::shutdown(state_->socket.get(), SHUT_RDWR);
  }

 private:
  struct State {
    FileDescriptor socket;
    FileDescriptor wake;
    std::size_t maximumFrame = 0;
    std::atomic<bool> closing{false};
    std::mutex sendMutex;
  };

  static void run(State& state, const FrameHandler& onFrame, const ClosedHandler& onClosed) {
    std::vector<char> buffer(state.maximumFrame + 1);
    while (!state.closing) {
      pollfd fds[2] = {{state.socket.get(), POLLIN, 0}, {state.wake.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (state.closing || fds[1].revents) return;
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t length = ::recv(state.socket.get(), buffer.data(), buffer.size(), MSG_TRUNC);
      if (length < 0 && errno == EINTR) continue;
      // End of stream, an error, or a frame over the limit: the connection ends.
      if (length <= 0 || static_cast<std::size_t>(length) > state.maximumFrame) break;
      if (state.closing) return;
      onFrame(std::string(buffer.data(), static_cast<std::size_t>(length)));
    }
    if (!state.closing.exchange(true)) onClosed();
  }

  std::shared_ptr<State> state_;
  PacketPeer peer_;
  std::thread thread_;
};

bool privateFolder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 07777) == 0700;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

class SeqPacketConnector final : public PacketConnector {
 public:
  explicit SeqPacketConnector(SeqPacketOptions options) : options_(std::move(options)) {}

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
                                                 options_.maximumFrame);
  }

 private:
  SeqPacketOptions options_;
};

class SeqPacketListener final : public PacketListener {
 public:
  explicit SeqPacketListener(SeqPacketOptions options) : options_(std::move(options)) {
    const std::string folder = folderOf(options_.path);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::system_error(errno, std::generic_category(), "mkdir");
    if (::chmod(folder.c_str(), 0700) != 0 || !privateFolder(folder))
      throw std::system_error(EPERM, std::generic_category(), "socket folder");
    ::unlink(options_.path.c_str());
    sockaddr_un address;
    if (!fillAddress(options_.path, address))
      throw std::system_error(ENAMETOOLONG, std::generic_category(), "socket path");
    socket_ = FileDescriptor(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket_ ||
        ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(options_.path.c_str(), 0600) != 0 || ::listen(socket_.get(), 16) != 0)
      throw std::system_error(errno, std::generic_category(), "listen");
    wake_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  }
  ~SeqPacketListener() override {
    stop();
    ::unlink(options_.path.c_str());
  }

  void start(AcceptHandler onAccept) override {
    thread_ = std::thread([this, onAccept = std::move(onAccept)] {
      while (!stopping_) {
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (stopping_ || fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        FileDescriptor accepted(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!accepted) continue;
        std::optional<PacketPeer> peer = peerOf(accepted.get(), options_);
        if (!peer) continue;  // a peer that cannot be read is not let in
        onAccept(std::make_unique<SeqPacketConnection>(std::move(accepted), std::move(*peer),
                                                       options_.maximumFrame));
      }
    });
  }

  void stop() override {
    if (stopping_.exchange(true)) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  SeqPacketOptions options_;
  FileDescriptor socket_;
  FileDescriptor wake_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<PacketConnector> makeSeqPacketConnector(SeqPacketOptions options) {
  return std::make_unique<SeqPacketConnector>(std::move(options));
}

std::unique_ptr<PacketListener> makeSeqPacketListener(SeqPacketOptions options) {
  return std::make_unique<SeqPacketListener>(std::move(options));
}

std::optional<std::string> runtimeSocketPath(const std::string& folder, const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  return std::string(runtime) + "/" + folder + "/" + name;
}

}  // namespace norvale
