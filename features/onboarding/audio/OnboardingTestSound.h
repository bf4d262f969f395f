#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace norvale {

// Plays the packaged onboarding tone through the desktop's command-line
// player as a child process at low volume, so that the system-audio check
// has something to hear, and stops it again within a cleanup deadline.
//
// The player is started with a fixed argument vector (no shell), standard
// streams on the null device, no inherited descriptors and an environment of
// PATH plus only the variables that locate the user's sound server. A player
// that outlives a stop is killed; every child is reaped by a later play(),
// stop() or the destructor, never left behind.
//
// Not thread-safe: its owner serialises play() and stop() (the onboarding
// session holds its lock around play() and stops on its queue after
// retiring). stop() blocks the calling thread while it polls.
class OnboardingTestSound {
 public:
  static constexpr char kPlayer[] = "/usr/bin/paplay";
  static constexpr char kToneFile[] = "MeetingGuide/onboarding-test-tone.wav";

  // `resourcesRoot`: the folder of the meeting guide's packaged pages.
  // `player`: the player executable (tests substitute a stand-in).
  explicit OnboardingTestSound(std::filesystem::path resourcesRoot,
                               std::filesystem::path player = kPlayer);
  ~OnboardingTestSound();
  OnboardingTestSound(const OnboardingTestSound&) = delete;
  OnboardingTestSound& operator=(const OnboardingTestSound&) = delete;

  // Starts the tone unless a player is still running. Throws
  // OnboardingAudioPermissionFailure "AUDIO_TEST_SOUND_MISSING" when the tone
  // file cannot be read, "AUDIO_TEST_SOUND_FAILED" when the player cannot be
  // launched. Does not wait for the tone to end.
  void play();

  // Asks a running player to terminate and waits for it, polling every 5 ms,
  // until `now()` reaches `deadline` (nanoseconds of that clock); then kills
  // it and throws AudioCaptureFailure(systemCleanupPending), keeping the
  // handle so that a later stop reaps it.
  void stop(std::uint64_t deadline, const std::function<std::uint64_t()>& now);

  // The launched player's process id while one is on record.
  std::optional<pid_t> processForTesting() const;

 private:
  struct Process {
    pid_t pid = 0;
    bool exited = false;
  };
  // Reaps the player without blocking when it has exited; true when it has.
  bool reapIfExited();

  const std::filesystem::path resourcesRoot_;
  const std::filesystem::path player_;
  std::optional<Process> process_;
};

}  // namespace norvale
