#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvale {

// The login session the test agent and its tests take both sides to run in
// (this container records none).
inline constexpr std::uint32_t kTestAgentSessionForTesting = 42;

// The test agent executable of this build.
std::string testAgentPathForTesting();
// SHA-256 of a file, in lower-case hex.
std::string fileDigestForTesting(const std::string& path);

// How the test agent is started: as which user, from which executable, and
// the agent digest it checks its own code against (by default the build's
// agent and its digest, so it starts).
struct TestAgentLaunchForTesting {
  std::optional<std::uint32_t> uid;
  std::string executable = testAgentPathForTesting();
  std::string helperSHA256 = fileDigestForTesting(testAgentPathForTesting());
};

// A temporary socket folder and the test agent process on it, run with
// `script`; its frame log is read back as JSON (null for a line that is not).
class TestAgentForTesting {
 public:
  // The agent refusing its own code exits with this status, without a socket.
  static constexpr int kOwnCodeRefused = 5;

  explicit TestAgentForTesting(nlohmann::json script,
                               std::optional<std::uint32_t> uid = std::nullopt)
      : TestAgentForTesting(std::move(script), TestAgentLaunchForTesting{uid}, false) {}

  // With `mayRefuse`, an agent that exits before it is ready is kept as
  // refused (ready() false, exitStatus() its status) instead of throwing.
  TestAgentForTesting(nlohmann::json script, TestAgentLaunchForTesting launch, bool mayRefuse) {
    folder_ = std::filesystem::temp_directory_path() /
              ("norvale-link-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(folder_);
    socket_ = (folder_ / "run" / "local-backend-agent.v1").string();
    log_ = (folder_ / "frames.log").string();
    const std::string scriptPath = (folder_ / "script.json").string();
    std::ofstream(scriptPath) << script.dump();
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(ready[1], STDOUT_FILENO);
      std::vector<std::string> args = {launch.executable,
                                       "--socket",
                                       socket_,
                                       "--script",
                                       scriptPath,
                                       "--log",
                                       log_,
                                       "--app",
                                       std::filesystem::read_symlink("/proc/self/exe").string(),
                                       "--helper",
                                       launch.executable,
                                       "--helper-sha256",
                                       launch.helperSHA256,
                                       "--session",
                                       std::to_string(kTestAgentSessionForTesting)};
      if (launch.uid) {
        args.push_back("--uid");
        args.push_back(std::to_string(*launch.uid));
      }
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(ready[1]);
    char line[16] = {};
    ready_ = ::read(ready[0], line, sizeof line) > 0;
    ::close(ready[0]);
    if (!ready_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (!mayRefuse) throw std::runtime_error("the agent did not start");
    }
  }
  ~TestAgentForTesting() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::filesystem::remove_all(folder_);
  }
  bool ready() const { return ready_; }
  int exitStatus() const { return exitStatus_; }
  pid_t pid() const { return pid_; }
  const std::string& socket() const { return socket_; }
  std::vector<nlohmann::json> frames() const {
    std::vector<nlohmann::json> frames;
    std::ifstream file(log_);
    // Frames that are not JSON (refused by the agent) are logged too: they read as null.
    for (std::string line; std::getline(file, line);)
      frames.push_back(nlohmann::json::parse(line, nullptr, false));
    return frames;
  }
  int framesWithAction(const char* action) const {
    int count = 0;
    for (const auto& frame : frames())
      count += frame.is_object() && frame.value("action", "") == action;
    return count;
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path folder_;
  std::string socket_;
  std::string log_;
  pid_t pid_ = -1;
  bool ready_ = false;
  int exitStatus_ = -1;
};

}  // namespace norvale
