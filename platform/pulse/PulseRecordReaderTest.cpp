#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "platform/pulse/PulseRecordReader.h"
#include "platform/pulse/PulseRecordStream.h"

namespace norvale {
namespace {

constexpr double kReaderRate = 48'000;
constexpr std::size_t kFrameBytes = 8;  // stereo float
constexpr std::uint64_t kReaderStart = 7'000'000'000;

std::uint64_t durationNS(std::uint64_t frames) {
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(frames) / kReaderRate * 1e9));
}

// A record stream the test feeds as the server would: fragments of samples,
// holes, and samples the server drops without a hole (an overrun after a
// stall), which only move its read index. Timing reports carry that index
// less what is still queued here, as libpulse does.
class FakeRecordStream final : public PulseRecordStream {
 public:
  void arrive(std::uint64_t frames) { queue_.push_back({frames, true}); }
  void hole(std::uint64_t frames) { queue_.push_back({frames, false}); }
  void lose(std::uint64_t frames) { lostBytes_ += frames * kFrameBytes; }
  // The reader stalls for `frames` of audio while the server's queue for it
  // holds `capacity` frames: the server keeps what fits, in 10 ms fragments,
  // and drops the rest without counting it in either index.
  void stall(std::uint64_t frames, std::uint64_t capacity) {
    const std::uint64_t room = capacity - std::min(capacity, queuedBytes() / kFrameBytes);
    for (std::uint64_t kept = 0; kept < std::min(frames, room); kept += 480) arrive(480);
    advance(frames);
  }
  // The server's read index counts what it sent and what it dropped; less
  // what waits here, that is what this client read plus the dropped bytes.
  // Its write index counts what it took in, dropped bytes included.
  void report() {
    position_ =
        ReadPosition{readBytes_ + lostBytes_, ++reports_,
                     readBytes_ + lostBytes_ + static_cast<std::int64_t>(queuedBytes()), now};
  }
  void advance(std::uint64_t frames) { now += durationNS(frames); }

  std::size_t readableBytes() override {
    ++sizeQueries;
    return std::min(queuedBytes(), readableLimit);
  }
  bool peek(const void*& data, std::size_t& bytes) override {
    ++peeks;
    if (queue_.empty()) return false;
    const auto& head = queue_.front();
    storage_.assign(head.frames * kFrameBytes, 0x11);
    data = head.samples ? storage_.data() : nullptr;
    bytes = head.frames * kFrameBytes;
    return true;
  }
  void drop() override {
    readBytes_ += static_cast<std::int64_t>(queue_.front().frames * kFrameBytes);
    queue_.pop_front();
  }
  std::optional<std::uint64_t> arrivalStartNS(std::size_t queued, std::size_t, double) override {
    return now - durationNS(queued / kFrameBytes);
  }
  std::optional<ReadPosition> readPosition() override { return position_; }
  void requestReport() override { ++requests; }
  std::uint64_t nowNS() override { return now; }

  std::uint64_t now = kReaderStart;
  // How much one read finds at most: a backlog reaches this client a part
  // at a time.
  std::size_t readableLimit = SIZE_MAX;
  int requests = 0;
  // Calls that each cost the real stream a trip into the client library.
  int sizeQueries = 0;
  int peeks = 0;

 private:
  std::size_t queuedBytes() const {
    std::size_t total = 0;
    for (const auto& fragment : queue_) total += fragment.frames * kFrameBytes;
    return total;
  }

  struct Queued {
    std::uint64_t frames;
    bool samples;
  };
  std::deque<Queued> queue_;
  std::vector<std::uint8_t> storage_;
  // Bytes the server dropped, and those this client read.
  std::int64_t lostBytes_ = 0;
  std::int64_t readBytes_ = 0;
  std::optional<ReadPosition> position_;
  std::uint64_t reports_ = 0;
};

struct Delivered {
  std::uint64_t firstFrame;
  std::uint64_t frames;
  std::optional<std::uint64_t> startNS;
};

class Reading {
 public:
  // One 10 ms fragment arrives, the server reports its timing, and the
  // reader reads.
  void tenMilliseconds() {
    stream.advance(480);
    stream.arrive(480);
    stream.report();
    read();
  }
  void read() {
    reader.readAll(stream, kFrameBytes, kReaderRate, [this](const PulseRecordReader::Fragment& f) {
      delivered.push_back({f.firstFrame, f.frames, f.startNS});
    });
  }
  // The jump between the last two deliveries beyond their contiguity.
  std::int64_t lastSampleJump() const {
    const auto& a = delivered[delivered.size() - 2];
    const auto& b = delivered.back();
    return static_cast<std::int64_t>(b.firstFrame - (a.firstFrame + a.frames));
  }
  double lastTimeJumpNS() const {
    const auto& a = delivered[delivered.size() - 2];
    const auto& b = delivered.back();
    return static_cast<double>(*b.startNS) - static_cast<double>(*a.startNS) -
           static_cast<double>(a.frames) / kReaderRate * 1e9;
  }

  FakeRecordStream stream;
  PulseRecordReader reader;
  std::vector<Delivered> delivered;
};

// Samples the server dropped without a hole are a gap of exactly their
// length in both the sample position and the host time, from the first read
// after the server reported them: however short the loss.
TEST(PulseRecordReaderTest, SamplesTheServerDroppedAreAGapAtOnce) {
  for (std::uint64_t lost : {48u, 480u, 1'440u, 4'800u, 14'400u}) {
    SCOPED_TRACE(lost);
    Reading reading;
    for (int i = 0; i < 20; ++i) reading.tenMilliseconds();
    EXPECT_EQ(reading.lastSampleJump(), 0);
    EXPECT_NEAR(reading.lastTimeJumpNS(), 0, 1);

    reading.stream.advance(lost);
    reading.stream.lose(lost);
    reading.tenMilliseconds();
    EXPECT_EQ(reading.lastSampleJump(), static_cast<std::int64_t>(lost));
    EXPECT_NEAR(reading.lastTimeJumpNS(), static_cast<double>(lost) / kReaderRate * 1e9, 1);
    EXPECT_EQ(reading.reader.lostFrames(), lost);

    // Counted once: later reads continue from there.
    for (int i = 0; i < 3; ++i) {
      reading.tenMilliseconds();
      EXPECT_EQ(reading.lastSampleJump(), 0);
      EXPECT_NEAR(reading.lastTimeJumpNS(), 0, 1);
    }
    EXPECT_EQ(reading.reader.lostFrames(), lost);
  }
}

// Without a report the reader cannot know; it marks the loss once one comes,
// and a report seen twice counts once.
TEST(PulseRecordReaderTest, ALossCountsFromTheReportThatShowsItAndOnlyOnce) {
  Reading reading;
  for (int i = 0; i < 5; ++i) reading.tenMilliseconds();
  reading.stream.advance(960);
  reading.stream.lose(960);
  reading.stream.advance(480);
  reading.stream.arrive(480);
  reading.read();
  EXPECT_EQ(reading.lastSampleJump(), 0) << "no report yet";
  reading.stream.report();
  reading.stream.advance(480);
  reading.stream.arrive(480);
  reading.read();
  EXPECT_EQ(reading.lastSampleJump(), 960);
  reading.stream.advance(480);
  reading.stream.arrive(480);
  reading.read();  // the same report again
  EXPECT_EQ(reading.lastSampleJump(), 0);
  EXPECT_EQ(reading.reader.lostFrames(), 960u);
}

// The server reports its position on its own only now and then: the reader
// asks once per interval of audio read, counted across reads, not per read.
TEST(PulseRecordReaderTest, AsksForAReportOncePerIntervalOfAudio) {
  Reading reading;
  const int perInterval =
      static_cast<int>(std::lround(PulseRecordReader::reportIntervalSeconds * 100));
  ASSERT_GT(perInterval, 1);
  for (int i = 0; i < perInterval - 1; ++i) reading.tenMilliseconds();
  EXPECT_EQ(reading.stream.requests, 0);
  reading.tenMilliseconds();
  EXPECT_EQ(reading.stream.requests, 1);
  for (int i = 0; i < 3 * perInterval; ++i) reading.tenMilliseconds();
  EXPECT_EQ(reading.stream.requests, 4);
}

// Each call into the client library costs the loop thread (libpulse checks
// for a fork with a system call on every one): a read asks for the queued
// size once and peeks once per fragment, however many fragments wait, and
// still places each fragment by when it arrived.
TEST(PulseRecordReaderTest, AReadAsksForTheQueuedSizeOnceAndPeeksOncePerFragment) {
  for (int fragments : {1, 3}) {
    SCOPED_TRACE(fragments);
    Reading reading;
    reading.tenMilliseconds();
    for (int i = 0; i < fragments; ++i) {
      reading.stream.advance(480);
      reading.stream.arrive(480);
    }
    reading.stream.report();
    reading.stream.sizeQueries = 0;
    reading.stream.peeks = 0;
    reading.read();
    EXPECT_EQ(reading.stream.sizeQueries, 1);
    EXPECT_EQ(reading.stream.peeks, fragments);
    ASSERT_EQ(reading.delivered.size(), static_cast<std::size_t>(fragments) + 1);
    for (std::size_t i = 1; i < reading.delivered.size(); ++i) {
      EXPECT_EQ(reading.delivered[i].firstFrame, 480 * i);
      ASSERT_TRUE(reading.delivered[i].startNS.has_value());
      EXPECT_NEAR(static_cast<double>(*reading.delivered[i].startNS),
                  static_cast<double>(kReaderStart + durationNS(480 * i)), 1);
    }
    // Nothing left: an empty read asks once and peeks at nothing.
    reading.read();
    EXPECT_EQ(reading.stream.sizeQueries, 2);
    EXPECT_EQ(reading.stream.peeks, fragments);
  }
}

// A monitor's sink renders ahead: the first read after the start can hold a
// whole fragment, which "arrived now less its length" would place before the
// start. No sample is placed before the stream started; the reads go on
// contiguously from there, every frame once. A stream that reads later than
// its start keeps the arrival estimate.
TEST(PulseRecordReaderTest, NoSampleIsPlacedBeforeTheStreamStarted) {
  struct Case {
    const char* name;
    std::uint64_t readAfterStart;  // frames between the start and the first read
    std::uint64_t waiting;         // frames the first read finds
    std::uint64_t expectedFirstNS;
  };
  for (const Case& row :
       {Case{"a fragment rendered ahead", 240, 1'440, kReaderStart},
        Case{"60 ms at once", 0, 2'880, kReaderStart},
        Case{"a read after its fragment", 1'440, 1'440, kReaderStart},
        Case{"a read well after the start", 4'800, 1'440, kReaderStart + durationNS(3'360)}}) {
    SCOPED_TRACE(row.name);
    Reading reading;
    reading.reader.started(kReaderStart);
    reading.stream.advance(row.readAfterStart);
    reading.stream.arrive(row.waiting);
    reading.read();
    for (int i = 0; i < 3; ++i) reading.tenMilliseconds();
    ASSERT_EQ(reading.delivered.size(), 4u);
    ASSERT_TRUE(reading.delivered[0].startNS.has_value());
    EXPECT_EQ(*reading.delivered[0].startNS, row.expectedFirstNS);
    EXPECT_EQ(reading.delivered[0].frames, row.waiting);
    for (std::size_t i = 1; i < reading.delivered.size(); ++i) {
      EXPECT_EQ(reading.delivered[i].firstFrame,
                reading.delivered[i - 1].firstFrame + reading.delivered[i - 1].frames);
      ASSERT_TRUE(reading.delivered[i].startNS.has_value());
      EXPECT_GE(*reading.delivered[i].startNS, *reading.delivered[i - 1].startNS +
                                                   durationNS(reading.delivered[i - 1].frames) - 1);
    }
    EXPECT_EQ(reading.reader.framesRead(), row.waiting + 3 * 480);
  }
}

// The reader stalls (the program was stopped) for longer than the server's
// queue for it holds: the server keeps the first part and drops the rest
// without a hole or a moved read index. Its report after the stall gives
// the loss away: every frame kept goes out at its own place, then the
// position and the host time both jump by exactly what was lost, so the
// first frame captured after the stall stands where it was captured. A stall
// the queue held loses nothing and jumps nowhere, nor does a short one.
TEST(PulseRecordReaderTest, AudioAStallLostIsAGapWhereItWasLost) {
  struct Case {
    const char* name;
    std::uint64_t stallFrames;
    std::uint64_t capacityFrames;
    // What one read finds at most during the burst; SIZE_MAX: all at once.
    std::size_t burstBytes;
    std::uint64_t lost;
  };
  const std::vector<Case> cases = {
      {"20 s, 12 s kept, the report in the burst", 960'000, 576'000, 960'000 * kFrameBytes / 8,
       384'000},
      {"20 s, 12 s kept, the burst read at once", 960'000, 576'000, SIZE_MAX, 384'000},
      {"5 s, all kept", 240'000, 576'000, 240'000 * kFrameBytes / 8, 0},
      {"0.5 s", 24'000, 576'000, SIZE_MAX, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reading reading;
    for (int i = 0; i < 20; ++i) reading.tenMilliseconds();
    const std::uint64_t keptUntil = reading.reader.framesRead();
    const std::uint64_t stallStartNS = reading.stream.now;
    const std::size_t before = reading.delivered.size();
    reading.stream.stall(c.stallFrames, c.capacityFrames);
    const std::uint64_t resumedNS = reading.stream.now;
    const std::uint64_t kept = std::min(c.stallFrames, c.capacityFrames);
    reading.stream.readableLimit = c.burstBytes;
    // The first reads of the burst, then the server's report arrives with
    // 10 ms captured since the reads resumed; the rest of the burst and the
    // live audio follow.
    reading.read();
    reading.read();
    reading.stream.advance(480);
    reading.stream.arrive(480);
    reading.stream.report();
    reading.stream.readableLimit = SIZE_MAX;
    for (int i = 0; i < 5; ++i) reading.tenMilliseconds();

    std::uint64_t next = keptUntil;
    std::optional<std::size_t> jump;
    for (std::size_t i = before; i < reading.delivered.size(); ++i) {
      const Delivered& d = reading.delivered[i];
      if (d.firstFrame != next) {
        ASSERT_FALSE(jump) << "one jump at most";
        jump = i;
        EXPECT_EQ(d.firstFrame, next + c.lost);
        EXPECT_EQ(next, keptUntil + kept) << "after every frame the server kept";
      }
      next = d.firstFrame + d.frames;
    }
    EXPECT_EQ(jump.has_value(), c.lost > 0);
    EXPECT_EQ(reading.reader.lostFrames(), c.lost);
    // Frames keep their places: the kept ones from the stall's start on, the
    // first one after the loss at the moment the reads resumed.
    for (std::size_t i = before; i < reading.delivered.size(); ++i) {
      const Delivered& d = reading.delivered[i];
      ASSERT_TRUE(d.startNS);
      const std::uint64_t expected =
          d.firstFrame - keptUntil < kept
              ? stallStartNS + durationNS(d.firstFrame - keptUntil)
              : resumedNS + durationNS(d.firstFrame - keptUntil - kept - c.lost);
      EXPECT_NEAR(static_cast<double>(*d.startNS), static_cast<double>(expected), 2e6)
          << "delivery " << i;
    }
  }
}

TEST(PulseRecordReaderTest, AHoleIsAGapOfItsLengthAndNoLoss) {
  Reading reading;
  for (int i = 0; i < 5; ++i) reading.tenMilliseconds();
  reading.stream.advance(720);
  reading.stream.hole(720);
  reading.tenMilliseconds();
  EXPECT_EQ(reading.lastSampleJump(), 720);
  EXPECT_NEAR(reading.lastTimeJumpNS(), 15'000'000, 1);
  EXPECT_EQ(reading.reader.lostFrames(), 0u);
  EXPECT_EQ(reading.reader.framesRead(), 6u * 480 + 720);
}

}  // namespace
}  // namespace norvale
