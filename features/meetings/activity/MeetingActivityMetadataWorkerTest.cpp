#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/async/Cancellation.h"
#include "base/async/CancellationError.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/meetings/activity/MeetingActivityInvitationObserver.h"
#include "features/meetings/activity/MeetingActivityMetadataWorker.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/AudioProcessActivityAccess.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

struct FakeProcess {
  std::string bundle;
  std::uint32_t input = 0;
  std::uint32_t output = 0;
  std::int64_t pid = 100;
  std::vector<std::uint32_t> inputDevices = {};
  std::vector<std::uint32_t> outputDevices = {};
};

// Answers from a table of processes; counts the per-process queries and can
// move the test clock on every query, as a slow sound server would.
class FakeAccess final : public AudioProcessActivityAccess {
 public:
  std::map<std::uint32_t, FakeProcess> processes;
  std::vector<std::uint32_t> listOverride;
  bool listFails = false;
  ManualExecutor* clock = nullptr;
  Nanoseconds perQuery{0};
  std::map<std::uint32_t, int> detailQueries;  // pid and devices
  std::optional<Nanoseconds> lastLimit;

  std::vector<std::uint32_t> processObjects(std::chrono::nanoseconds limit) override {
    lastLimit = limit;
    tickClock();
    if (listFails) throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
    if (!listOverride.empty()) return listOverride;
    std::vector<std::uint32_t> ids;
    for (const auto& entry : processes) ids.push_back(entry.first);
    return ids;
  }
  std::string bundleIdentifier(std::uint32_t p) override { return at(p).bundle; }
  std::uint32_t isRunningInput(std::uint32_t p) override { return at(p).input; }
  std::uint32_t isRunningOutput(std::uint32_t p) override { return at(p).output; }
  std::int64_t processID(std::uint32_t p) override {
    ++detailQueries[p];
    return at(p).pid;
  }
  std::vector<std::uint32_t> inputDevices(std::uint32_t p) override {
    ++detailQueries[p];
    return at(p).inputDevices;
  }
  std::vector<std::uint32_t> outputDevices(std::uint32_t p) override {
    ++detailQueries[p];
    return at(p).outputDevices;
  }

 private:
  void tickClock() {
    if (clock && perQuery.count() > 0) clock->jump(ClockKind::uptime, perQuery);
  }
  const FakeProcess& at(std::uint32_t p) {
    tickClock();
    return processes.at(p);
  }
};

TEST(MeetingActivityMetadataWorker, ReadsRecognisedProcessesAndSkipsItself) {
  ManualExecutor executor;
  auto access = std::make_shared<FakeAccess>();
  access->processes = {
      {7, {"us.zoom.xos", 1, 1, 3001, {4}, {9, 2}}},
      {3, {"jp.quorel.foundation", 1, 1}},
      {5, {"obs", 1, 0, 77, {4}}},
      {6, {"org.mozilla.firefox", 0, 1, 3002, {}, {2}}},
  };
  MeetingActivityMetadataWorker worker(access, executor.clock());
  const MeetingActivityRead read = worker.read();
  EXPECT_TRUE(read.unrecognizedInputActive);
  ASSERT_EQ(read.processes.size(), 2u);
  // Ascending by object, device lists sorted.
  EXPECT_EQ(read.processes[0],
            (MeetingActivityProcessSample{6, 3002, "org.mozilla.firefox", false, true, {}, {2}}));
  EXPECT_EQ(read.processes[1],
            (MeetingActivityProcessSample{7, 3001, "us.zoom.xos", true, true, {4}, {2, 9}}));
  // Neither this application nor the unrecognised one had its details read.
  EXPECT_EQ(access->detailQueries.count(3), 0u);
  EXPECT_EQ(access->detailQueries.count(5), 0u);
  // The snapshot is given what is left of the reading's second.
  EXPECT_EQ(access->lastLimit, MeetingActivityMetadataWorker::deadline);
}

TEST(MeetingActivityMetadataWorker, OnlyItselfGivesAnEmptyReading) {
  ManualExecutor executor;
  auto access = std::make_shared<FakeAccess>();
  access->processes = {{1, {"jp.quorel.foundation", 1, 1}}};
  const MeetingActivityRead read = MeetingActivityMetadataWorker(access, executor.clock()).read();
  EXPECT_TRUE(read.processes.empty());
  EXPECT_FALSE(read.unrecognizedInputActive);
}

TEST(MeetingActivityMetadataWorker, RefusesValuesBeyondItsBudget) {
  std::vector<std::uint32_t> tooMany(257);
  for (std::uint32_t i = 0; i < tooMany.size(); ++i) tooMany[i] = i + 1;
  std::vector<std::uint32_t> enough(tooMany.begin(), tooMany.end() - 1);
  const std::string bundle513(513, 'a');
  std::string wide;  // 256 characters beyond the basic plane: 512 units
  for (int i = 0; i < 256; ++i) wide += "\xF0\x9F\x8E\xA4";
  struct Case {
    const char* name;
    FakeProcess process;
    bool readable;
  };
  const Case cases[] = {
      {"running input 2 of an unrecognised process", {"obs", 2, 0}, false},
      {"running output 2", {"us.zoom.xos", 0, 2}, false},
      {"257 input devices", {"us.zoom.xos", 0, 0, 5, tooMany}, false},
      {"256 input devices", {"us.zoom.xos", 0, 0, 5, enough}, true},
      {"a device 0", {"us.zoom.xos", 1, 0, 5, {0}}, false},
      {"a device twice", {"us.zoom.xos", 0, 1, 5, {}, {3, 3}}, false},
      {"pid 0", {"us.zoom.xos", 0, 0, 0}, false},
      {"pid beyond 32 bits", {"us.zoom.xos", 0, 0, 2'147'483'648}, false},
      {"a bundle of 513 units", {bundle513}, false},
      {"a bundle of 512 units in surrogate pairs", {wide}, true},
  };
  for (const Case& c : cases) {
    ManualExecutor executor;
    auto access = std::make_shared<FakeAccess>();
    access->processes = {{1, c.process}};
    MeetingActivityMetadataWorker worker(access, executor.clock());
    if (c.readable) {
      EXPECT_NO_THROW(worker.read()) << c.name;
    } else {
      EXPECT_THROW(worker.read(), MeetingActivityMetadataWorker::Unavailable) << c.name;
    }
  }
}

TEST(MeetingActivityMetadataWorker, FailsOnServerFailureDeadlineAndCancellation) {
  ManualExecutor executor;
  auto access = std::make_shared<FakeAccess>();
  access->processes = {{1, {"us.zoom.xos", 1, 0, 5, {2}}}, {2, {"obs", 0, 0}}};
  MeetingActivityMetadataWorker worker(access, executor.clock());

  access->listFails = true;
  try {
    worker.read();
    ADD_FAILURE() << "a failed list must throw";
  } catch (const AudioCaptureFailure& failure) {
    EXPECT_EQ(failure.kind(), AudioCaptureFailure::Kind::deviceUnavailable);
  }
  access->listFails = false;

  access->listOverride = {1, 2, 2};
  EXPECT_THROW(worker.read(), MeetingActivityMetadataWorker::Unavailable);
  access->listOverride.clear();

  // The reading makes 10 queries: at 100 ms each it reaches 1 s.
  access->clock = &executor;
  access->perQuery = 100ms;
  EXPECT_THROW(worker.read(), MeetingActivityMetadataWorker::Unavailable);
  access->perQuery = 99ms;
  EXPECT_NO_THROW(worker.read());

  auto cancellation = std::make_shared<CancellationState>();
  cancellation->cancel();
  EXPECT_THROW(worker.read(cancellation.get()), CancellationError);
}

TEST(MeetingActivityMetadataWorker, ReaderReadsOffTheCallingThread) {
  ManualExecutor executor;
  auto access = std::make_shared<FakeAccess>();
  access->processes = {{4, {"com.microsoft.teams2", 1, 0, 321, {6}}}};
  auto reader = MeetingActivityMetadataWorker::makeMetadataReader(access, SystemClock::shared());
  std::optional<MeetingActivityRead> read;
  TaskScope scope(executor);
  scope.spawn([](MeetingActivityMetadataWorker::Reader reader,
                 std::optional<MeetingActivityRead>& read) -> Task<void> {
    read = co_await reader();
  }(reader, read));
  // The worker thread answers in real time.
  for (int i = 0; i < 500 && !read; ++i) {
    executor.runUntilIdle();
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(read);
  ASSERT_EQ(read->processes.size(), 1u);
  EXPECT_EQ(read->processes[0].pid, 321u);
  EXPECT_EQ(read->processes[0].inputDevices, std::vector<std::uint32_t>{6});
}

// A sound server that holds a reading up past every bound: its snapshot
// returns only when `hang` has passed. Says on which thread it was ended.
class HangingAccess final : public AudioProcessActivityAccess {
 public:
  HangingAccess(std::chrono::milliseconds hang,
                std::shared_ptr<std::promise<std::thread::id>> ended)
      : hang_(hang), ended_(std::move(ended)) {}
  ~HangingAccess() override { ended_->set_value(std::this_thread::get_id()); }

  std::vector<std::uint32_t> processObjects(std::chrono::nanoseconds) override {
    entered = true;
    std::this_thread::sleep_for(hang_);
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
  }
  std::string bundleIdentifier(std::uint32_t) override { return ""; }
  std::uint32_t isRunningInput(std::uint32_t) override { return 0; }
  std::uint32_t isRunningOutput(std::uint32_t) override { return 0; }
  std::int64_t processID(std::uint32_t) override { return 0; }
  std::vector<std::uint32_t> inputDevices(std::uint32_t) override { return {}; }
  std::vector<std::uint32_t> outputDevices(std::uint32_t) override { return {}; }

  std::atomic<bool> entered{false};

 private:
  const std::chrono::milliseconds hang_;
  const std::shared_ptr<std::promise<std::thread::id>> ended_;
};

// The observer gives up a reading stuck for two seconds and reads again
// with a new reader; the main thread, which lets go of the stuck reader,
// never waits for it: the stuck reading's thread ends on its own once the
// reading returns.
TEST(MeetingActivityMetadataWorker, AStuckReadingIsGivenUpWithoutTheMainThreadWaitingForIt) {
  ManualExecutor executor;
  auto ended = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> endedOn = ended->get_future();
  std::shared_ptr<HangingAccess> hanging = std::make_shared<HangingAccess>(3s, ended);
  HangingAccess* stuck = hanging.get();
  auto answering = std::make_shared<FakeAccess>();
  answering->processes = {{4, {"com.microsoft.teams2", 1, 0, 321, {6}}}};
  int made = 0;
  MeetingActivityInvitationObserver observer(executor, [&] {
    ++made;
    std::shared_ptr<AudioProcessActivityAccess> access =
        made == 1 ? std::shared_ptr<AudioProcessActivityAccess>(std::move(hanging)) : answering;
    return MeetingActivityMetadataWorker::makeMetadataReader(access, SystemClock::shared());
  });
  observer.start({}, [] { return true; });
  executor.runUntilIdle();
  for (int i = 0; i < 500 && !stuck->entered; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(stuck->entered);

  // How long the main thread is held by one second of the observer's loop.
  const auto held = [&] {
    const auto began = std::chrono::steady_clock::now();
    executor.advance(1s);
    return std::chrono::steady_clock::now() - began;
  };
  EXPECT_LT(held(), 500ms);  // a tick at 1 s: still under way, nothing given up
  EXPECT_EQ(made, 1);
  EXPECT_LT(held(), 500ms);  // the tick at 2 s gives it up and reads anew
  EXPECT_EQ(made, 2);

  // The new reader reads while the stuck reading still hangs.
  for (int i = 0; i < 500 && observer.reading(); ++i) {
    executor.runUntilIdle();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(observer.reading());
  EXPECT_EQ(answering->detailQueries.count(4), 1u);
  EXPECT_EQ(endedOn.wait_for(0s), std::future_status::timeout);
  // Once the stuck reading returns, its reader ends, off the main thread.
  ASSERT_EQ(endedOn.wait_for(10s), std::future_status::ready);
  EXPECT_NE(endedOn.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace norvale
