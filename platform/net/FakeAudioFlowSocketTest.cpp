/*
 * These tests drive the fake socket on a ManualExecutor, so tasks move on only when the test runs
 * it. That lets a test look at an operation while it is still waiting, then act as the peer, run
 * the executor again and check the result. Operations expected to end without help from the peer
 * go through ending(), which turns the outcome into a word to compare.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/CancellationError.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/async/TaskTesting.h"
#include "platform/net/FakeAudioFlowSocket.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

// What a task ended with: "ok", "cancelled", "lost", "timedOut" or "other".
template <class T>
std::string ending(ManualExecutor& executor, Task<T> task) {
  try {
    runTaskForTesting(executor, std::move(task));
  } catch (const CancellationError&) {
    return "cancelled";
  } catch (const TransportError& error) {
    // "lost" covers every TransportError kind except timedOut, not just networkConnectionLost.
    return error.kind() == TransportErrorKind::timedOut ? "timedOut" : "lost";
  } catch (...) {
    return "other";
  }
  return "ok";
}

Task<std::string> receiveText(FakeAudioFlowSocket& socket) {
  const AudioSocketMessage message = co_await socket.receive();
  // std::get throws std::bad_variant_access if the message is binary, so this is for text messages
  // only.
  co_return std::get<std::string>(message);
}

TEST(FakeAudioFlowSocket, HandsOutDeliveredMessagesInOrderThenFailsOnceDropped) {
  ManualExecutor executor;
  FakeAudioFlowSocket socket;
  socket.deliver(nlohmann::json{{"n", 1}});
  socket.deliver(AudioSocketMessage(std::string("two")));
  EXPECT_EQ(runTaskForTesting(executor, receiveText(socket)), R"({"n":1})");
  std::optional<std::string> third;
  // Declared after the socket and the result that its task refers to, so it is destroyed before
  // them.
  TaskScope scope(executor);
  // The lambda takes its references as parameters and captures nothing. Parameters live in the
  // coroutine frame, while captures would live in the temporary lambda object, which is gone
  // before the task finishes.
  scope.spawn([](FakeAudioFlowSocket& s, std::optional<std::string>& out) -> Task<void> {
    co_await receiveText(s);  // "two"
    out = co_await receiveText(s);
  }(socket, third));
  executor.runUntilIdle();
  // "two" came from the inbox at once; the next receive found it empty and is now waiting.
  EXPECT_FALSE(third);
  EXPECT_TRUE(socket.receiving());
  socket.deliver(AudioSocketMessage(std::string("three")));
  executor.runUntilIdle();
  EXPECT_EQ(third, "three");
  socket.drop();
  EXPECT_EQ(ending(executor, socket.receive()), "lost");
  EXPECT_EQ(ending(executor, socket.send(std::string("x"))), "lost");
}

TEST(FakeAudioFlowSocket, PingModesAndCloseEndWhatIsOutstanding) {
  struct Case {
    FakeAudioFlowSocket::PingMode mode;
    bool closeMeanwhile;
    std::string ending;
  };
  // The fail case sets no pingFailure, so it gets the default timedOut error. The hold case has no
  // answer coming and ends only through close().
  const std::vector<Case> cases = {
      {FakeAudioFlowSocket::PingMode::answer, false, "ok"},
      {FakeAudioFlowSocket::PingMode::fail, false, "timedOut"},
      {FakeAudioFlowSocket::PingMode::hold, true, "cancelled"},
  };
  for (const Case& c : cases) {
    ManualExecutor executor;
    FakeAudioFlowSocket socket;
    socket.pingMode = c.mode;
    std::optional<std::string> result;
    TaskScope scope(executor);
    scope.spawn([](FakeAudioFlowSocket& s, std::optional<std::string>& out) -> Task<void> {
      try {
        co_await s.ping();
        out = "ok";
      } catch (const CancellationError&) {
        out = "cancelled";
      } catch (const TransportError&) {
        out = "timedOut";
      }
    }(socket, result));
    executor.runUntilIdle();
    if (c.closeMeanwhile) {
      EXPECT_FALSE(result);
      socket.close();
      // The second close() must be harmless: it is counted, but the ping was already rejected and
      // taken out by the first.
      socket.close();
      EXPECT_EQ(socket.closes, 2);
      executor.runUntilIdle();
    }
    EXPECT_EQ(result, c.ending);
  }
}

TEST(FakeAudioFlowSocket, RecordsSendsAndHoldsThemUntilReleased) {
  ManualExecutor executor;
  FakeAudioFlowSocket socket;
  socket.holdSends = true;
  bool sent = false;
  TaskScope scope(executor);
  scope.spawn([](FakeAudioFlowSocket& s, bool& done) -> Task<void> {
    co_await s.send(std::string(R"({"type":"AUDIO_FRAME"})"));
    co_await s.send(std::vector<std::uint8_t>{1, 2});
    done = true;
  }(socket, sent));
  executor.runUntilIdle();
  EXPECT_EQ(socket.heldSendCount(), 1u);
  EXPECT_FALSE(sent);
  // One release is not enough. The second send starts only after the first has resumed, so this
  // call frees the text message, the next run records and holds the binary one, and the second
  // release frees that.
  socket.releaseSends();
  executor.runUntilIdle();
  socket.releaseSends();
  executor.runUntilIdle();
  EXPECT_TRUE(sent);
  EXPECT_EQ(socket.sentTexts(), (std::vector<nlohmann::json>{{{"type", "AUDIO_FRAME"}}}));
  EXPECT_EQ(socket.sentBinaries(), (std::vector<std::vector<std::uint8_t>>{{1, 2}}));
  socket.holdSends = false;
  // send() checks sendFailure before it records, so "{}" does not reach `sent`.
  socket.sendFailure = std::make_exception_ptr(TransportError(TransportErrorKind::timedOut));
  EXPECT_EQ(ending(executor, socket.send(std::string("{}"))), "timedOut");
}

}  // namespace
}  // namespace norvale
