/*
 * Checks the recording permission against a live sound server, an address where none listens, and
 * a socket that accepts but stays silent. The asynchronous tests turn a GLib loop until the
 * completion has filled an Answer, then look at the count, the thread and the stored status. The
 * server is switched through the PULSE_SERVER variable, which belongs to the whole process, so an
 * override has to stay in scope until the check it is meant for has connected.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/pulse/PulseMicrophoneAuthorization.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Status = MicrophoneAuthorizationStatus;

// Points libpulse at another server for one test, and back afterwards.
class ServerOverride {
 public:
  explicit ServerOverride(const char* server) {
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    if (const char* previous = std::getenv("PULSE_SERVER")) previous_ = previous;
    setenv("PULSE_SERVER", server, 1);
  }
  ~ServerOverride() {
    if (previous_)
      setenv("PULSE_SERVER", previous_->c_str(), 1);
    else
      unsetenv("PULSE_SERVER");
  }

 private:
  // Empty when the variable was not set, so the destructor can tell unset from set to an empty
  // string.
  std::optional<std::string> previous_;
};

// What the completion reported. granted stays empty until it runs, which keeps no answer apart
// from a refusal.
struct Answer {
  std::optional<bool> granted;
  std::thread::id thread;
  int calls = 0;
};

// The completion writes through a reference, so the answer must live until the completion has run
// or can no longer run.
void request(PulseMicrophoneAuthorization& authorization, Answer& answer) {
  authorization.requestAccess([&answer](bool granted) {
    answer.granted = granted;
    answer.thread = std::this_thread::get_id();
    ++answer.calls;
  });
}

TEST(PulseMicrophoneAuthorizationTest, TheSessionsSoundServerAllowsRecording) {
  GLibTestLoop loop;
  GLibExecutor main(loop.context());
  PulseMicrophoneAuthorization authorization("norvale tests", main);
  EXPECT_EQ(authorization.status(), Status::notDetermined);

  Answer answer;
  request(authorization, answer);
  // Still zero here: the completion must come through the loop, never from inside requestAccess().
  EXPECT_EQ(answer.calls, 0);
  ASSERT_TRUE(loop.iterateUntil([&] { return answer.calls > 0; }, 10s));
  // Runs whatever is still queued, so that a second call of the completion would show in the
  // count.
  loop.drain();
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.granted, true);
  EXPECT_EQ(answer.thread, std::this_thread::get_id());
  EXPECT_EQ(authorization.status(), Status::authorized);
}

TEST(PulseMicrophoneAuthorizationTest, ARefusedConnectionIsNoAndIsAskedAgainNextTime) {
  GLibTestLoop loop;
  GLibExecutor main(loop.context());
  PulseMicrophoneAuthorization authorization("norvale tests", main);
  {
    ServerOverride nobody("unix:/nonexistent/norvale-no-sound-server");
    EXPECT_FALSE(PulseMicrophoneAuthorization::soundServerAllowsRecording("norvale tests"));

    Answer answer;
    request(authorization, answer);
    ASSERT_TRUE(loop.iterateUntil([&] { return answer.calls > 0; }, 10s));
    EXPECT_EQ(answer.granted, false);
    EXPECT_EQ(answer.thread, std::this_thread::get_id());
    EXPECT_EQ(authorization.status(), Status::notDetermined);
  }
  // With the server back, the next check answers yes.
  Answer again;
  request(authorization, again);
  ASSERT_TRUE(loop.iterateUntil([&] { return again.calls > 0; }, 10s));
  EXPECT_EQ(again.granted, true);
  EXPECT_EQ(authorization.status(), Status::authorized);
}

// A socket that takes connections and never speaks: a sound server that
// hangs until the test lets go of the connection it accepted.
class SilentServer {
 public:
  // A failure at any step leaves path_ empty, which ready() reports; the destructor then cleans up
  // just what was made.
  SilentServer() {
    char folder[] = "/tmp/norvale-silent-XXXXXX";
    if (!mkdtemp(folder)) return;
    folder_ = folder;
    path_ = folder_ + "/native";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the zeroed struct supplies the
    // terminator.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        listen(listener_, 4))
      path_.clear();
  }
  ~SilentServer() {
    if (accepted_ >= 0) close(accepted_);
    if (listener_ >= 0) close(listener_);
    if (!path_.empty()) unlink(path_.c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
  }
  std::string address() const { return "unix:" + path_; }
  bool ready() const { return !path_.empty(); }
  // Polls first so that a client that never connects fails the test after the limit instead of
  // blocking it in accept.
  bool accept(std::chrono::milliseconds limit) {
    pollfd wait{listener_, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(limit.count())) != 1) return false;
    accepted_ = ::accept(listener_, nullptr, nullptr);
    return accepted_ >= 0;
  }
  // Closing our end lets the waiting client fail. The reset to -1 keeps the destructor from
  // closing the descriptor twice.
  void hangUp() {
    if (accepted_ >= 0) close(accepted_);
    accepted_ = -1;
  }

 private:
  std::string folder_, path_;
  int listener_ = -1;
  int accepted_ = -1;
};

TEST(PulseMicrophoneAuthorizationTest, ACheckThatEndsAfterItsOwnerIsGoneAnswersNobody) {
  GLibTestLoop loop;
  GLibExecutor main(loop.context());
  SilentServer server;
  ASSERT_TRUE(server.ready());
  ServerOverride hanging(server.address().c_str());
  auto authorization = std::make_unique<PulseMicrophoneAuthorization>("norvale tests", main);
  Answer answer;
  request(*authorization, answer);
  // The check is under way: it waits for the server's greeting.
  ASSERT_TRUE(server.accept(10s));
  server.hangUp();
  // Destroying the owner waits for the running check, whose answer is then
  // on its way to the main loop.
  authorization.reset();
  // The condition is never true, so the loop turns for the full 300 ms and gives a posted answer
  // the time to arrive and be dropped.
  loop.iterateUntil([] { return false; }, 300ms);
  EXPECT_EQ(answer.calls, 0);
}

TEST(PulseMicrophoneAuthorizationTest, ARefusedRecordStreamIsNo) {
  // The accepted source comes first: it shows that naming a source works, so the refusal below is
  // down to the unknown name. The server must offer this monitor source.
  EXPECT_TRUE(PulseMicrophoneAuthorization::soundServerAllowsRecording("norvale tests",
                                                                       "norvale_null.monitor"));
  EXPECT_FALSE(PulseMicrophoneAuthorization::soundServerAllowsRecording("norvale tests",
                                                                        "norvale_no_such_source"));
}

}  // namespace
}  // namespace norvale
