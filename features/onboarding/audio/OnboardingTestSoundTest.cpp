/*
 * Runs the test sound against small shell scripts instead of a real audio player, using real child
 * processes. Each script appends to a log in a temporary folder, and the tests read that log
 * together with /proc to see what was started, with which arguments, and whether the process is
 * running, a zombie or gone. Scripts that exit at once, sleep, or ignore SIGTERM drive the
 * different ways through play(), stop() and the destructor. Tests wait for a log line or process
 * state before acting, since a spawned script runs concurrently with them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "features/onboarding/audio/OnboardingAudioPermissionFailure.h"
#include "features/onboarding/audio/OnboardingTestSound.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Deadlines passed to stop() must come from the same clock as its `now` callback; both use this
// one.
std::uint64_t monotonicNS() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// 'R', 'S', 'Z', ... of a process, or 0 once it no longer exists.
char processState(pid_t pid) {
  std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  // The command name sits in parentheses and may itself contain spaces or ')', so the search runs
  // from the end. In "12 (sh) S 1" the state is two characters past the last ')'.
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last check, in case the condition became true during the final sleep.
  return done();
}

// A private folder with a tone file and stand-in players that write what
// they were started with into a log beside them.
class OnboardingTestSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this array, so it cannot be a string constant.
    char pattern[] = "/tmp/norvale-test-sound-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "MeetingGuide");
    // Four bytes are enough: play() checks only that the tone is a readable regular file, and the
    // scripts never decode it.
    std::ofstream(root / "MeetingGuide/onboarding-test-tone.wav") << "RIFF";
    log = root / "log";
  }
  void TearDown() override { fs::remove_all(root); }

  // A player whose body runs after it logged its arguments.
  fs::path player(const std::string& name, const std::string& body) {
    fs::path path = root / name;
    // The temporary stream is flushed and closed at the end of this statement, before the script
    // can be launched.
    std::ofstream(path) << "#!/bin/sh\necho \"start $$ $*\" >> '" << log.string() << "'\n"
                        << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  // exec replaces the shell, so the recorded pid is the sleep itself and SIGTERM ends it directly.
  fs::path sleeper() { return player("sleeper", "exec sleep 30"); }
  // "ready" is logged only after the trap is set. A test that waits for it knows SIGTERM will be
  // ignored, whereas an earlier signal would end the script.
  fs::path stubborn() {
    return player("stubborn", "trap '' TERM\necho ready >> '" + log.string() +
                                  "'\nwhile :; do sleep 0.02; done");
  }
  int starts() const {
    std::istringstream lines(readText(log));
    int count = 0;
    // rfind with position 0 is a prefix test, so output from a script's body is not counted.
    for (std::string line; std::getline(lines, line);) count += line.rfind("start ", 0) == 0;
    return count;
  }
  static std::function<std::uint64_t()> clock() { return monotonicNS; }

  fs::path root;
  fs::path log;
};

// Returns an empty string when nothing is thrown; exceptions of other types pass through and fail
// the test.
std::string codeOfCall(const std::function<void()>& action) {
  try {
    action();
  } catch (const OnboardingAudioPermissionFailure& failure) {
    return failure.code();
  } catch (const AudioCaptureFailure& failure) {
    return std::string(failure.code());
  }
  return "";
}

TEST_F(OnboardingTestSoundTest, StartsThePlayerOnceWithAFixedArgumentVectorAndAQuietEnvironment) {
  // Neither this variable nor an inherited descriptor may reach the player.
  ::setenv("NORVALE_PRIVATE_TEST_VALUE", "secret", 1);
  int stray = ::open("/dev/null", O_RDONLY);
  // dup2 leaves close-on-exec off on descriptor 37, so the child would inherit it unless the
  // launch closes it.
  ASSERT_GE(::dup2(stray, 37), 0);
  // The stdin line is written last, so once it shows up the environment and descriptor lists are
  // already in the log. tr puts spaces between descriptor numbers, which lets the test look for "
  // 37 ".
  fs::path path = player(
      "inspector", "env >> '" + log.string() + "'\necho fds $(ls /proc/$$/fd | tr '\\n' ' ') >> '" +
                       log.string() + "'\necho stdin $(readlink /proc/$$/fd/0) >> '" +
                       log.string() + "'\nexec sleep 30");
  OnboardingTestSound sound(root, path);
  sound.play();
  // The first player is still asleep, so this call must return without launching another.
  sound.play();
  ASSERT_TRUE(waitFor([&] { return readText(log).find("stdin") != std::string::npos; }));
  ::close(37);
  ::close(stray);
  ::unsetenv("NORVALE_PRIVATE_TEST_VALUE");

  const std::string text = readText(log);
  EXPECT_EQ(starts(), 1);
  EXPECT_NE(text.find(" --volume=28239 " +
                      (root / "MeetingGuide/onboarding-test-tone.wav").string() + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("PATH=/usr/bin:/bin\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("NORVALE_PRIVATE_TEST_VALUE"), std::string::npos) << text;
  EXPECT_EQ(text.find(" 37 "), std::string::npos) << text;
  EXPECT_NE(text.find("stdin /dev/null"), std::string::npos) << text;
  sound.stop(monotonicNS() + 2'000'000'000, clock());
  EXPECT_FALSE(sound.processForTesting().has_value());
}

TEST_F(OnboardingTestSoundTest, AFinishedPlayerIsReapedAndTheNextPressStartsANewOne) {
  OnboardingTestSound sound(root, player("quick", "exit 0"));
  sound.play();
  const pid_t first = *sound.processForTesting();
  // Z means exited but not yet reaped. Waiting for it guarantees that the next play() finds a
  // finished player rather than a running one.
  ASSERT_TRUE(waitFor([&] { return processState(first) == 'Z'; }));
  sound.play();
  const pid_t second = *sound.processForTesting();
  EXPECT_NE(first, second);
  EXPECT_EQ(processState(first), 0) << "the finished player was reaped";
  ASSERT_TRUE(waitFor([&] { return processState(second) == 'Z'; }));
  EXPECT_EQ(starts(), 2);
  // Stopping a player that already exited only forgets (and reaps) it.
  sound.stop(0, clock());
  EXPECT_FALSE(sound.processForTesting().has_value());
  EXPECT_EQ(processState(second), 0);
}

TEST_F(OnboardingTestSoundTest, StopTerminatesAPlayingToneWellBeforeTheDeadline) {
  OnboardingTestSound sound(root, sleeper());
  sound.play();
  const pid_t pid = *sound.processForTesting();
  ASSERT_TRUE(waitFor([&] { return starts() == 1; }));
  const auto begin = std::chrono::steady_clock::now();
  sound.stop(monotonicNS() + 2'000'000'000, clock());
  // One second is well short of both the 2-second deadline and the 30-second sleep, so only the
  // termination request can explain a quick return.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  EXPECT_FALSE(sound.processForTesting().has_value());
  EXPECT_EQ(processState(pid), 0);
  sound.stop(0, clock());  // nothing left: no error
}

TEST_F(OnboardingTestSoundTest,
       APlayerThatIgnoresTerminationFailsTheStopAndIsKilledAndReapedLater) {
  OnboardingTestSound sound(root, stubborn());
  sound.play();
  const pid_t pid = *sound.processForTesting();
  ASSERT_TRUE(waitFor([&] { return readText(log).find("ready") != std::string::npos; }));

  int nowCalls = 0;
  // This clock stands still at 100, equal to the deadline, and reaching the deadline already
  // counts as out of time. stop() therefore gives up on its first look, without sleeping.
  auto late = [&] {
    ++nowCalls;
    return std::uint64_t{100};
  };
  EXPECT_EQ(codeOfCall([&] { sound.stop(100, late); }), "systemCleanupPending");
  EXPECT_EQ(nowCalls, 1) << "fails at the first check";
  EXPECT_EQ(sound.processForTesting(), pid) << "kept for a later cleanup";
  // It no longer plays: it was killed, and the next stop reaps it.
  ASSERT_TRUE(waitFor([&] { return processState(pid) == 'Z'; }));
  sound.stop(monotonicNS() + 2'000'000'000, clock());
  EXPECT_FALSE(sound.processForTesting().has_value());
  EXPECT_EQ(processState(pid), 0);
}

TEST_F(OnboardingTestSoundTest, ReleasingThePlayerKillsAndReapsARunningTone) {
  pid_t pid = 0;
  {
    OnboardingTestSound sound(root, stubborn());
    sound.play();
    pid = *sound.processForTesting();
    ASSERT_TRUE(waitFor([&] { return readText(log).find("ready") != std::string::npos; }));
  }
  // No polling is needed: the destructor blocks in waitpid until the killed process is reaped.
  EXPECT_EQ(processState(pid), 0);
}

TEST_F(OnboardingTestSoundTest, AMissingToneOrPlayerIsReportedAndStartsNothing) {
  fs::path path = sleeper();
  {
    OnboardingTestSound sound(root / "elsewhere", path);
    EXPECT_EQ(codeOfCall([&] { sound.play(); }), "AUDIO_TEST_SOUND_MISSING");
    // Repeated to show that a failed attempt leaves nothing behind that would make the next play()
    // return early.
    EXPECT_EQ(codeOfCall([&] { sound.play(); }), "AUDIO_TEST_SOUND_MISSING");
    EXPECT_FALSE(sound.processForTesting().has_value());
  }
  {
    // A folder where the tone should be is not a readable tone.
    fs::create_directories(root / "folder/MeetingGuide/onboarding-test-tone.wav");
    OnboardingTestSound sound(root / "folder", path);
    EXPECT_EQ(codeOfCall([&] { sound.play(); }), "AUDIO_TEST_SOUND_MISSING");
  }
  {
    OnboardingTestSound sound(root, root / "no-such-player");
    // The tone check passes here and the launch itself fails; the process is recorded only after a
    // successful launch.
    EXPECT_EQ(codeOfCall([&] { sound.play(); }), "AUDIO_TEST_SOUND_FAILED");
    EXPECT_FALSE(sound.processForTesting().has_value());
  }
  // The sleeper would have logged a start line had either missing-tone case launched it.
  EXPECT_EQ(starts(), 0);
}

}  // namespace
}  // namespace norvale
