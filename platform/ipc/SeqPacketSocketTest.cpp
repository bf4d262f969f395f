// Connections over real SEQPACKET sockets, both ends in this process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/SeqPacketSocket.h"

namespace norvale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t threadsOfThisProcess() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Waits, with a bound, for a condition another thread makes true. It
// notifies under the lock: the waiter may see the change and destroy the
// signal once the lock is free.
class Signal {
 public:
  void notify(const std::function<void()>& change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, done);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

class SeqPacketSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("norvale-ipc-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  SeqPacketOptions options(std::size_t maximumFrame = 8192) const {
    return {(folder_ / "service").string(), maximumFrame,
            [](pid_t) { return std::optional<std::uint32_t>(1); }};
  }

  fs::path folder_;
};

// The listener echoes every frame on the connection it came on.
struct EchoService {
  explicit EchoService(SeqPacketOptions options) : listener(makeSeqPacketListener(options)) {
    listener->start([this](std::unique_ptr<PacketConnection> accepted) {
      std::shared_ptr<PacketConnection> connection = std::move(accepted);
      std::weak_ptr<PacketConnection> weak = connection;
      connection->start(
          [weak](std::string frame) {
            if (auto open = weak.lock()) open->send(frame);
          },
          [this] { signal.notify([&] { ++closed; }); });
      signal.notify([&] { connections.push_back(connection); });
    });
  }
  ~EchoService() {
    listener->stop();
    for (auto& connection : connections) connection->close();
  }

  std::unique_ptr<PacketListener> listener;
  Signal signal;
  std::vector<std::shared_ptr<PacketConnection>> connections;
  int closed = 0;
};

TEST_F(SeqPacketSocketTest, ManyOpenConnectionsAddNoThreadAtEitherEnd) {
  EchoService service(options());
  auto connector = makeSeqPacketConnector(options());
  const std::size_t before = threadsOfThisProcess();

  Signal signal;
  std::vector<std::string> echoed(8);
  std::vector<std::unique_ptr<PacketConnection>> open;
  for (std::size_t i = 0; i < echoed.size(); ++i) {
    open.push_back(connector->connect());
    ASSERT_NE(open.back(), nullptr);
    open.back()->start([&, i](std::string frame) { signal.notify([&] { echoed[i] = frame; }); },
                       [] {});
  }
  for (std::size_t i = 0; i < open.size(); ++i)
    ASSERT_TRUE(open[i]->send("frame " + std::to_string(i)));
  ASSERT_TRUE(signal.waitFor([&] {
    for (const auto& frame : echoed)
      if (frame.empty()) return false;
    return true;
  }));
  for (std::size_t i = 0; i < echoed.size(); ++i)
    EXPECT_EQ(echoed[i], "frame " + std::to_string(i));
  // Sixteen open connections, the two reading threads the connector and the listener started with.
  EXPECT_EQ(threadsOfThisProcess(), before);
}

TEST_F(SeqPacketSocketTest, AFrameOverTheLimitEndsTheConnectionOnceAtBothEnds) {
  EchoService service(options(16));
  auto connector = makeSeqPacketConnector(options());
  std::unique_ptr<PacketConnection> connection = connector->connect();
  ASSERT_NE(connection, nullptr);
  Signal signal;
  std::vector<std::string> frames;
  int closed = 0;
  connection->start([&](std::string frame) { signal.notify([&] { frames.push_back(frame); }); },
                    [&] { signal.notify([&] { ++closed; }); });

  ASSERT_TRUE(connection->send(std::string(16, 'a')));  // at the limit: echoed
  ASSERT_TRUE(signal.waitFor([&] { return frames.size() == 1; }));
  ASSERT_TRUE(connection->send(std::string(17, 'b')));  // over it: the service hangs up
  ASSERT_TRUE(signal.waitFor([&] { return closed == 1; }));
  ASSERT_TRUE(service.signal.waitFor([&] { return service.closed == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(frames, std::vector<std::string>{std::string(16, 'a')});
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(service.closed, 1);
  EXPECT_FALSE(connection->send("late"));
}

TEST_F(SeqPacketSocketTest, ConnectionsOutliveTheirConnectorAndMayBeDroppedFromTheirHandlers) {
  EchoService service(options());
  auto connector = makeSeqPacketConnector(options());
  std::shared_ptr<PacketConnection> dropped = connector->connect();
  std::shared_ptr<PacketConnection> kept = connector->connect();
  ASSERT_NE(dropped, nullptr);
  ASSERT_NE(kept, nullptr);
  connector.reset();

  Signal signal;
  std::shared_ptr<PacketConnection> owner = dropped;
  std::atomic<int> droppedFrames{0};
  std::string keptFrame;
  dropped->start(
      [&](std::string) {
        ++droppedFrames;
        // The last reference goes on the reading thread, inside the handler.
        signal.notify([&] { owner.reset(); });
      },
      [] {});
  dropped.reset();
  kept->start([&](std::string frame) { signal.notify([&] { keptFrame = frame; }); }, [] {});
  ASSERT_TRUE(owner->send("one"));
  ASSERT_TRUE(signal.waitFor([&] { return owner == nullptr; }));
  // The reading thread still serves the connection that is left.
  ASSERT_TRUE(kept->send("still here"));
  ASSERT_TRUE(signal.waitFor([&] { return !keptFrame.empty(); }));
  EXPECT_EQ(keptFrame, "still here");
  EXPECT_EQ(droppedFrames, 1);
  kept.reset();  // the reading thread's last owner, off that thread
}

}  // namespace
}  // namespace norvale
