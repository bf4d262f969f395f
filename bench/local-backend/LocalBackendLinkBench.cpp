// The local backend link beside a bare socket, in one run:
// - a STATUS round trip through the client, the transport, a SEQPACKET
//   connection, the listener, the dispatcher and the supervisor of the test
//   agent (another process) and back, beside a bare SEQPACKET connect, echo
//   of a frame of the same size and close to an echo process. Rounds
//   alternate between the two; the medians of all rounds are compared
//   (target: the link within 10 times the bare exchange).
// - then, with nothing in flight, every thread of both link ends and of the
//   echo process over 10 s (NORVALE_LOCAL_BACKEND_BENCH_IDLE_SECONDS): their
//   context switches (target: none for the link's threads).
// Exits 1 when a target is missed. Run pinned (taskset) on an idle machine.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/async/SerialQueue.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "bench/SmokeRun.h"
#include "features/local-backend/link/LocalBackendClient.h"
#include "features/local-backend/link/LocalBackendExecutableTrust.h"
#include "features/local-backend/link/LocalBackendSocketTransport.h"
#include "features/local-backend/records/LocalBackendRecordsForTesting.h"
#include "features/local-backend/testagent/LocalBackendTestAgentForTesting.h"
#include "platform/ipc/SeqPacketSocket.h"

namespace norvale {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
const int kRounds = bench::measuredOrLeast(10, 1);
constexpr int kPerRound = 200;

// The bare service: accept, echo one frame, close; until killed.
[[noreturn]] void echoService(int listening) {
  char frame[8192];
  for (;;) {
    const int connection = ::accept(listening, nullptr, nullptr);
    if (connection < 0) continue;
    const ssize_t got = ::recv(connection, frame, sizeof frame, 0);
    if (got > 0) (void)::send(connection, frame, static_cast<std::size_t>(got), MSG_NOSIGNAL);
    ::close(connection);
  }
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

// One bare exchange; false when any step failed.
bool bareExchange(const sockaddr_un& address, const std::string& frame) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  char reply[8192];
  ok = ok && ::recv(fd, reply, sizeof reply, 0) == static_cast<ssize_t>(frame.size());
  ::close(fd);
  return ok;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// User and system CPU of every thread `pid` ran, ended ones included.
double cpuSecondsOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text{std::istreambuf_iterator<char>(file), {}};
  // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i)
    if (i >= 12) ticks += std::atol(field.c_str());
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Context switches (voluntary and not) of every thread of `pid`, by thread id.
std::map<std::string, std::pair<std::string, long>> switchesOf(pid_t pid) {
  std::map<std::string, std::pair<std::string, long>> threads;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    std::string name;
    long switches = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(6);
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        switches += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    threads[task.path().filename().string()] = {name, switches};
  }
  return threads;
}

int run() {
  // The bare echo process, forked before this process starts any thread.
  const fs::path folder =
      fs::temp_directory_path() / ("norvale-lb-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string barePath = (folder / "echo").string();
  const sockaddr_un bareAddress = addressOf(barePath);
  const int listening = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (::bind(listening, reinterpret_cast<const sockaddr*>(&bareAddress), sizeof bareAddress) != 0 ||
      ::listen(listening, 16) != 0) {
    std::perror("echo socket");
    return 2;
  }
  // The connector of the link accepts only a private folder and socket.
  ::chmod(folder.c_str(), 0700);
  ::chmod(barePath.c_str(), 0600);
  const pid_t echo = ::fork();
  if (echo == 0) echoService(listening);
  ::close(listening);

  TestAgentForTesting agent({});
  const LocalBackendVerifiedInstallation installation = installationForTesting();
  const auto clock = LocalBackendSupervisorClock::continuous();
  SerialQueue queue("application");
  auto transport = LocalBackendSocketTransport::make(
      std::shared_ptr<PacketConnector>(makeSeqPacketConnector(
          {agent.socket(), 8192,
           [](pid_t) { return std::optional<std::uint32_t>(kTestAgentSessionForTesting); }})),
      *LocalBackendPeerIdentity::make(::geteuid(), kTestAgentSessionForTesting),
      std::make_shared<LocalBackendExecutableTrust>(
          testAgentPathForTesting(), fileDigestForTesting(testAgentPathForTesting()),
          fs::read_symlink("/proc/self/exe").string(), [] { return true; }),
      installation);
  std::unique_ptr<LocalBackendClient> client;
  std::unique_ptr<TaskScope> scope;
  auto onQueue = [&](const std::function<void()>& job) {
    std::promise<void> done;
    queue.post([&] {
      job();
      done.set_value();
    });
    done.get_future().wait();
  };
  onQueue([&] {
    client = std::make_unique<LocalBackendClient>(queue, installation, transport, clock);
    scope = std::make_unique<TaskScope>(queue);
  });
  auto statusRequest = [&] {
    return LocalBackendRequest::make(crypto::UUID::random().lowercaseString(),
                                     kInstallationIDForTesting, LocalBackendRequest::Action::status,
                                     std::nullopt, std::nullopt);
  };
  // One STATUS exchange from the calling thread, as the main loop would run it.
  auto linkExchange = [&](const LocalBackendRequest& request) {
    std::promise<bool> answered;
    queue.post([&] {
      scope->spawn([](LocalBackendClient& client, LocalBackendRequest request,
                      std::promise<bool>& answered) -> Task<void> {
        try {
          const LocalBackendReply reply = co_await client.exchange(request);
          answered.set_value(reply.asOperation() != nullptr);
        } catch (...) {
          answered.set_value(false);
        }
      }(*client, request, answered));
    });
    return answered.get_future().get();
  };

  const std::string bareFrame(statusRequest().encoded().size(), 'x');
  // The socket layer alone, for attribution: the link's connector (its checks
  // of the socket and of the peer, its one reading thread) to the
  // echo process.
  auto connector = makeSeqPacketConnector(
      {barePath, 8192, [](pid_t) { return std::optional<std::uint32_t>(1); }});
  auto connectionExchange = [&] {
    std::shared_ptr<PacketConnection> connection = connector->connect();
    if (!connection) return false;
    std::promise<bool> echoed;
    std::atomic<bool> settled{false};
    auto settle = [&](bool value) {
      if (!settled.exchange(true)) echoed.set_value(value);
    };
    connection->start([&](std::string frame) { settle(frame == bareFrame); },
                      [&] { settle(false); });
    const bool sent = connection->send(bareFrame);
    const bool ok = sent && echoed.get_future().get();
    connection->close();
    connection.reset();
    return ok;
  };
  std::vector<double> linkTimes, bareTimes;
  int failures = 0;
  // A first exchange of each opens the installation at the agent and warms both paths.
  for (int i = 0; i < 20; ++i) {
    failures += !linkExchange(statusRequest());
    failures += !bareExchange(bareAddress, bareFrame);
    failures += !connectionExchange();
  }
  std::vector<double> connectionTimes;
  // CPU used by both ends of each kind of exchange (this process, and the
  // agent or the echo process), threads that ended included: a figure the
  // machine's other load moves far less than the times.
  double linkCPU = 0, bareCPU = 0, connectionCPU = 0;
  auto measured = [&](pid_t peer, double& cpu, const std::function<void()>& block) {
    const double before = cpuSecondsOf(::getpid()) + cpuSecondsOf(peer);
    block();
    cpu += cpuSecondsOf(::getpid()) + cpuSecondsOf(peer) - before;
  };
  for (int round = 0; round < kRounds; ++round) {
    measured(agent.pid(), linkCPU, [&] {
      for (int i = 0; i < kPerRound; ++i) {
        const LocalBackendRequest request = statusRequest();
        const auto begin = Clock::now();
        failures += !linkExchange(request);
        linkTimes.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
      }
    });
    measured(echo, bareCPU, [&] {
      for (int i = 0; i < kPerRound; ++i) {
        const auto begin = Clock::now();
        failures += !bareExchange(bareAddress, bareFrame);
        bareTimes.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
      }
    });
    measured(echo, connectionCPU, [&] {
      for (int i = 0; i < kPerRound; ++i) {
        const auto begin = Clock::now();
        failures += !connectionExchange();
        connectionTimes.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
      }
    });
  }
  const double link = median(linkTimes);
  const double bare = median(bareTimes);
  std::printf("STATUS round trip through the link: median %.1f us over %zu\n", link,
              linkTimes.size());
  std::printf("bare SEQPACKET connect + echo + close: median %.1f us over %zu\n", bare,
              bareTimes.size());
  std::printf("the same through the link's socket connection alone: median %.1f us over %zu\n",
              median(connectionTimes), connectionTimes.size());
  std::printf("ratio %.2f (target <= 10), failed exchanges %d\n", link / bare, failures);
  const double exchanges = kRounds * kPerRound;
  std::printf(
      "CPU per exchange, both ends: link %.1f us, bare %.1f us (ratio %.2f), socket "
      "connection alone %.1f us\n",
      linkCPU / exchanges * 1e6, bareCPU / exchanges * 1e6, linkCPU / bareCPU,
      connectionCPU / exchanges * 1e6);

  // Idle: nothing in flight, both ends and the echo process left alone.
  const char* idleSetting = std::getenv("NORVALE_LOCAL_BACKEND_BENCH_IDLE_SECONDS");
  const int idleSeconds = idleSetting ? std::atoi(idleSetting) : bench::measuredOrLeast(10, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string self = std::to_string(::gettid());
  struct Watched {
    const char* role;
    pid_t pid;
    std::map<std::string, std::pair<std::string, long>> before;
  };
  std::vector<Watched> watched = {
      {"application (client, transport)", ::getpid(), {}},
      {"test agent (listener, dispatcher, supervisor)", agent.pid(), {}},
      {"bare echo process (baseline)", echo, {}}};
  for (auto& w : watched) w.before = switchesOf(w.pid);
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  long linkWakeups = 0;
  std::printf("idle %d s, context switches per thread:\n", idleSeconds);
  for (auto& w : watched) {
    for (const auto& [tid, now] : switchesOf(w.pid)) {
      // This thread is the one measuring (it sleeps once for the window).
      if (w.pid == ::getpid() && tid == self) continue;
      auto old = w.before.find(tid);
      const long woke = now.second - (old == w.before.end() ? 0 : old->second.second);
      std::printf("  %s, thread %s (%s): %ld%s\n", w.role, tid.c_str(), now.first.c_str(), woke,
                  old == w.before.end() ? " (new)" : "");
      if (w.pid != echo) linkWakeups += woke;
    }
  }
  std::printf("link threads woke %ld times (target 0)\n", linkWakeups);

  onQueue([&] {
    scope.reset();
    client.reset();
  });
  ::kill(echo, SIGTERM);
  ::waitpid(echo, nullptr, 0);
  fs::remove_all(folder);
  if (failures != 0) return 1;
  return bench::targetsExitStatus(link <= 10 * bare && linkWakeups == 0);
}

}  // namespace
}  // namespace norvale

int main() {
  return norvale::run();
}
