#include "features/onboarding/audio/OnboardingTestSound.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "features/onboarding/audio/OnboardingAudioPermissionFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

// The player's volume: 0.08 of full amplitude on PulseAudio's cubic volume
// scale (pa_sw_volume_from_linear(0.08)).
constexpr char kVolumeArgument[] = "--volume=28239";

// The variables that tell a PulseAudio client where the user's server, its
// runtime folder and its cookie are; nothing else of the application's
// environment reaches the player.
constexpr const char* kSoundServerVariables[] = {
    "XDG_RUNTIME_DIR",    "HOME",         "PULSE_SERVER",
    "PULSE_RUNTIME_PATH", "PULSE_COOKIE", "PULSE_CLIENTCONFIG",
};

constexpr auto kPollInterval = std::chrono::milliseconds(5);

bool isReadableRegularFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  return regular;
}

[[noreturn]] void launchFailed() {
  throw OnboardingAudioPermissionFailure(
      "AUDIO_TEST_SOUND_FAILED",
      "テスト音を再生できませんでした。PCの音声出力を確認し、もう一度お試しください。");
}

// Owns the attributes and file actions of one posix_spawn call.
class SpawnSetup {
 public:
  SpawnSetup() {
    if (posix_spawn_file_actions_init(&actions_) != 0) launchFailed();
    if (posix_spawnattr_init(&attributes_) != 0) {
      posix_spawn_file_actions_destroy(&actions_);
      launchFailed();
    }
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void prepare() {
    // Standard streams on the null device, every other descriptor closed.
    if (posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3) != 0)
      launchFailed();
    // A clean signal state: the application may block or ignore signals the
    // player must react to (SIGTERM on stop).
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (posix_spawnattr_setsigmask(&attributes_, &none) != 0 ||
        posix_spawnattr_setsigdefault(&attributes_, &all) != 0 ||
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0)
      launchFailed();
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::vector<std::string> playerEnvironment() {
  std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
  for (const char* name : kSoundServerVariables) {
    if (const char* value = std::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

OnboardingTestSound::OnboardingTestSound(std::filesystem::path resourcesRoot,
                                         std::filesystem::path player)
    : resourcesRoot_(std::move(resourcesRoot)), player_(std::move(player)) {}

OnboardingTestSound::~OnboardingTestSound() {
  if (!process_ || process_->exited) return;
  // A player still on record at the end (a stop that ran out of time, or no
  // stop at all) is killed and reaped here; SIGKILL cannot be ignored.
  ::kill(process_->pid, SIGKILL);
  while (::waitpid(process_->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool OnboardingTestSound::reapIfExited() {
  if (!process_) return true;
  if (process_->exited) return true;
  pid_t result;
  do {
    result = ::waitpid(process_->pid, nullptr, WNOHANG);
  } while (result < 0 && errno == EINTR);
  // Reaped now, or (ECHILD) by someone else: either way it is gone.
  if (result == process_->pid || result < 0) process_->exited = true;
  return process_->exited;
}

void OnboardingTestSound::play() {
  if (process_ && !reapIfExited()) return;

  const std::filesystem::path tone = resourcesRoot_ / kToneFile;
  if (!isReadableRegularFile(tone))
    throw OnboardingAudioPermissionFailure(
        "AUDIO_TEST_SOUND_MISSING",
        "テスト音のファイルを読み込めませんでした。配布元から正しいZunkaを入れ直してください。");

  std::vector<std::string> arguments{player_.string(), kVolumeArgument, tone.string()};
  std::vector<std::string> environment = playerEnvironment();
  auto argv = pointers(arguments);
  auto envp = pointers(environment);

  SpawnSetup setup;
  setup.prepare();
  pid_t pid = 0;
  if (posix_spawn(&pid, player_.c_str(), setup.actions(), setup.attributes(), argv.data(),
                  envp.data()) != 0)
    launchFailed();
  process_ = Process{pid, false};
}

void OnboardingTestSound::stop(std::uint64_t deadline, const std::function<std::uint64_t()>& now) {
  if (!process_) return;
  if (!reapIfExited()) ::kill(process_->pid, SIGTERM);
  while (!reapIfExited()) {
    if (now() >= deadline) {
      // Out of time: make sure it cannot keep playing; the next stop or the
      // destructor reaps it.
      ::kill(process_->pid, SIGKILL);
      throw AudioCaptureFailure(AudioCaptureFailure::Kind::systemCleanupPending);
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  process_.reset();
}

std::optional<pid_t> OnboardingTestSound::processForTesting() const {
  if (!process_) return std::nullopt;
  return process_->pid;
}

}  // namespace norvale
