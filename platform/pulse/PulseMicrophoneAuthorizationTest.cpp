#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
  std::optional<std::string> previous_;
};

struct Answer {
  std::optional<bool> granted;
  std::thread::id thread;
  int calls = 0;
};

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
  EXPECT_EQ(answer.calls, 0);
  ASSERT_TRUE(loop.iterateUntil([&] { return answer.calls > 0; }, 10s));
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

TEST(PulseMicrophoneAuthorizationTest, ARefusedRecordStreamIsNo) {
  EXPECT_TRUE(PulseMicrophoneAuthorization::soundServerAllowsRecording("norvale tests",
                                                                       "norvale_null.monitor"));
  EXPECT_FALSE(PulseMicrophoneAuthorization::soundServerAllowsRecording("norvale tests",
                                                                        "norvale_no_such_source"));
}

}  // namespace
}  // namespace norvale
