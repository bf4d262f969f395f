/*
 * Checks when the diagnostics are on, which values they keep, flag or leave out, how many records
 * they give, and what is written to a descriptor. Most tests build an enabled object, pass it
 * buffers from input() whose one interesting value has been changed, and compare the returned
 * records. Since each buffer is measured against the one before it, several tests send a plain
 * buffer first or afterwards. The writing test sends the records through a real file and a pipe.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "features/recording/ingress/AudioTimingDiagnostics.h"

namespace norvale {
namespace {

using Event = AudioTimingRecord::Event;
using Reason = AudioTimingRecord::Reason;

// The lookup holds its own copy of the map, so it stays valid after the argument is gone. An unset
// name gives nullopt, which keeps it distinct from a name set to some text.
audio::EnvironmentLookup environmentWith(std::map<std::string, std::string> variables) {
  return [variables](std::string_view name) -> std::optional<std::string> {
    auto it = variables.find(std::string(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

AudioTimingDiagnostics enabledDiagnostics() {
  return AudioTimingDiagnostics(environmentWith({{"NORVALE_AUDIO_TIMING_DIAGNOSTICS", "1"}}));
}

// A plausible stereo buffer: 480 frames at 48,000 Hz last 10 ms, and it arrives 1 µs after its
// timestamp. Without an expected end no gap is measured, so no discontinuity can arise.
AudioTimingDiagnostics::Input input(std::uint64_t pts, std::optional<std::uint64_t> expected = {}) {
  AudioTimingDiagnostics::Input value;
  value.ptsNS = pts;
  value.arrivalNS = pts + 1'000;
  value.expectedEndNS = expected;
  value.frameLength = 480;
  value.sampleRate = 48'000;
  value.channels = 2;
  return value;
}

// Everything written to a regular file through `write`.
std::string writtenToFile(const std::function<void(int)>& write) {
  // tmpfile() gives a regular file, the kind of target write() accepts, and it is removed when
  // closed.
  std::FILE* file = std::tmpfile();
  write(fileno(file));
  std::fflush(file);
  // The writes moved the offset that the stream shares with the descriptor, so reading must go
  // back to the start.
  std::rewind(file);
  std::string text;
  char chunk[512];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, file)) text.append(chunk, n);
  std::fclose(file);
  return text;
}

TEST(AudioTimingDiagnostics, IsOnOnlyForTheExactValueOne) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false}, {"", false},   {"true", false},
      {"yes", false},        {"1 ", false}, {"1", true}};
  for (const auto& [value, enabled] : cases) {
    std::map<std::string, std::string> variables;
    if (value) variables["NORVALE_AUDIO_TIMING_DIAGNOSTICS"] = *value;
    AudioTimingDiagnostics diagnostics(environmentWith(variables));
    EXPECT_EQ(diagnostics.enabled(), enabled) << value.value_or("(unset)");
    // This call also prepares the next line: finish() has a summary to return only for a source
    // that has been observed.
    EXPECT_EQ(diagnostics.observe(AudioSource::system, input(0)).empty(), !enabled);
    EXPECT_EQ(diagnostics.finish().empty(), !enabled);
  }
}

TEST(AudioTimingDiagnostics, FirstBufferHasNoDeltasAndNoPreviousValues) {
  auto diagnostics = enabledDiagnostics();
  const auto records = diagnostics.observe(AudioSource::microphone, input(5'000'000'000));
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records[0];
  EXPECT_EQ(record.event, Event::observation);
  EXPECT_FALSE(record.ptsDeltaNS || record.arrivalDeltaNS || record.gapDeltaNS);
  EXPECT_FALSE(record.previousFrameLength || record.previousSampleRate);
  EXPECT_EQ(record.frameLength, 480u);
  EXPECT_EQ(record.sampleRate, 48'000.0);
  EXPECT_EQ(record.channels, 2u);
  // Having nothing to compare with is not an implausible value, so the missing deltas raise no
  // flag.
  EXPECT_FALSE(record.outOfRange);
}

TEST(AudioTimingDiagnostics, FlagsDiscontinuitiesBeyondTenMilliseconds) {
  struct Case {
    std::int64_t offset;  // pts − expected end
    std::optional<Reason> reason;
  };
  // The limit itself is still accepted in both directions; one nanosecond more is not.
  const std::vector<Case> cases = {{10'000'000, std::nullopt},
                                   {-10'000'000, std::nullopt},
                                   {10'000'001, Reason::forwardGap},
                                   {-10'000'001, Reason::overlap}};
  for (const auto& c : cases) {
    auto diagnostics = enabledDiagnostics();
    const std::uint64_t expected = 10'000'000'000;
    diagnostics.observe(AudioSource::system, input(expected - 10'000'000));
    // A negative offset is converted to unsigned and the sum wraps round to the right time, so
    // -10,000,001 gives 9,989,999,999.
    const auto records = diagnostics.observe(
        AudioSource::system, input(static_cast<std::uint64_t>(expected + c.offset), expected));
    // A discontinuity comes on top of the ordinary observation, with the same measurements.
    ASSERT_EQ(records.size(), c.reason ? 2u : 1u) << c.offset;
    EXPECT_EQ(records[0].reason, c.reason);
    EXPECT_EQ(records[0].gapDeltaNS, c.offset);
    if (c.reason) {
      EXPECT_EQ(records[1].event, Event::discontinuity);
      EXPECT_EQ(records[1].gapDeltaNS, c.offset);
    }
  }
}

TEST(AudioTimingDiagnostics, LeavesOutAJumpBeyondSixtySecondsButStillReportsIt) {
  auto diagnostics = enabledDiagnostics();
  diagnostics.observe(AudioSource::system, input(1'000'000'000));
  // The buffer was expected 10 ms after the first one and comes 61 s later than that. Both the gap
  // and the 61.01 s between timestamps exceed the 60 s limit.
  const std::uint64_t jump = 1'010'000'000 + 61'000'000'000;
  const auto records = diagnostics.observe(AudioSource::system, input(jump, 1'010'000'000));
  ASSERT_EQ(records.size(), 2u);
  const auto& discontinuity = records[1];
  EXPECT_EQ(discontinuity.event, Event::discontinuity);
  EXPECT_EQ(discontinuity.reason, Reason::forwardGap);
  EXPECT_FALSE(discontinuity.gapDeltaNS);
  EXPECT_FALSE(discontinuity.ptsDeltaNS);
  EXPECT_TRUE(discontinuity.outOfRange);
}

TEST(AudioTimingDiagnostics, LeavesOutImplausibleValuesAtTheirBoundaries) {
  struct Case {
    const char* name;
    std::function<void(AudioTimingDiagnostics::Input&)> change;
    bool outOfRange;
    bool checkedAsPrevious = true;  // frame length, rate and duration are
  };
  // Limits are tried one step outside and exactly on the edge. Channels and sample count have no
  // counterpart among the previous-buffer fields, so a bad one flags its own record only.
  const std::vector<Case> cases = {
      {"rate 7999", [](auto& i) { i.sampleRate = 7'999; }, true},
      {"rate 192001", [](auto& i) { i.sampleRate = 192'001; }, true},
      {"rate NaN", [](auto& i) { i.sampleRate = std::nan(""); }, true},
      {"channels 0", [](auto& i) { i.channels = 0; }, true, false},
      {"channels 9", [](auto& i) { i.channels = 9; }, true, false},
      {"frames 96001", [](auto& i) { i.frameLength = 96'001; }, true},
      {"duration 0.5 s + 1 ns", [](auto& i) { i.sampleDurationNS = 500'000'001; }, true},
      {"sample count 96001", [](auto& i) { i.sampleCount = 96'001; }, true, false},
      {"rate 8000", [](auto& i) { i.sampleRate = 8'000; }, false},
      {"rate 192000", [](auto& i) { i.sampleRate = 192'000; }, false},
      {"channels 1", [](auto& i) { i.channels = 1; }, false},
      {"channels 8", [](auto& i) { i.channels = 8; }, false},
      {"frames 96000", [](auto& i) { i.frameLength = 96'000; }, false},
      {"duration 0.5 s", [](auto& i) { i.sampleDurationNS = 500'000'000; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto diagnostics = enabledDiagnostics();
    auto value = input(1'000);
    c.change(value);
    const auto first = diagnostics.observe(AudioSource::microphone, value);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].outOfRange, c.outOfRange);
    // The same value as the previous buffer's is checked the same way.
    auto next = input(11'000);
    // This buffer is plausible in itself, so a flag on its record can only come from the values
    // remembered from the buffer before.
    const auto second = diagnostics.observe(AudioSource::microphone, next);
    EXPECT_EQ(second[0].outOfRange, c.outOfRange && c.checkedAsPrevious);
  }
}

TEST(AudioTimingDiagnostics, BoundsTheRecordsPerSource) {
  auto diagnostics = enabledDiagnostics();
  std::uint64_t pts = 1'000'000'000;
  // Each buffer starts exactly where it is expected, so it yields an observation and nothing else
  // until the limit of 32 is used up.
  for (int i = 0; i < 32; ++i, pts += 10'000'000)
    EXPECT_EQ(diagnostics.observe(AudioSource::system, input(pts, pts)).size(), 1u);
  // The 33rd buffer: no observation, but the source's first discontinuity.
  auto records = diagnostics.observe(AudioSource::system, input(pts + 50'000'000, pts));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].event, Event::discontinuity);
  // Moving on by 100 ms keeps the timestamps rising, since the previous buffer lay 50 ms past the
  // old value. The next one is again 50 ms late.
  pts += 100'000'000;
  EXPECT_TRUE(diagnostics.observe(AudioSource::system, input(pts + 50'000'000, pts)).empty())
      << "only the first discontinuity of a source is recorded";
  // Limits are counted per source, so the microphone still gets its first observation.
  EXPECT_EQ(diagnostics.observe(AudioSource::microphone, input(pts)).size(), 1u);

  const auto summaries = diagnostics.finish();
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].source, AudioSource::microphone);
  EXPECT_EQ(summaries[1].source, AudioSource::system);
  EXPECT_EQ(summaries[1].event, Event::summary);
  ASSERT_TRUE(summaries[1].cumulative);
  // The clock counted 32 + 2 buffers, including the last one, which produced no record.
  EXPECT_EQ(summaries[1].cumulative->observations, 34u);
  EXPECT_TRUE(diagnostics.finish().empty());
  EXPECT_TRUE(diagnostics.observe(AudioSource::system, input(pts)).empty());
}

TEST(AudioTimingDiagnostics, WritesOneJSONLinePerRecordOnlyToARegularFile) {
  auto diagnostics = enabledDiagnostics();
  diagnostics.observe(AudioSource::system, input(1'000'000'000));
  // The first buffer's record is dropped. This one, 90 ms past its expected end, gives an
  // observation and a discontinuity, and the only source in use adds one summary, which makes
  // three.
  auto records = diagnostics.observe(AudioSource::system, input(1'100'000'000, 1'010'000'000));
  for (auto& summary : diagnostics.finish()) records.push_back(summary);
  ASSERT_EQ(records.size(), 3u);

  const std::string text =
      writtenToFile([&](int fd) { AudioTimingDiagnostics::write(records, fd); });
  std::istringstream lines(text);
  std::vector<nlohmann::json> objects;
  // parse() throws on malformed text, so a record broken over two lines would fail the test here.
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[1]["event"], "discontinuity");
  EXPECT_EQ(objects[1]["source"], "SYSTEM");
  EXPECT_EQ(objects[1]["reason"], "forwardGap");
  EXPECT_EQ(objects[1]["gapDeltaNS"], 90'000'000);
  EXPECT_EQ(objects[1]["outOfRange"], false);
  EXPECT_FALSE(objects[1].contains("cumulative"));
  EXPECT_EQ(objects[2]["event"], "summary");
  EXPECT_TRUE(objects[2]["cumulative"].is_object());
  // A summary describes no single buffer, so the buffer fields must be missing, not zero.
  EXPECT_FALSE(objects[2].contains("sampleRate"));

  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  AudioTimingDiagnostics::write(records, pipeEnds[1]);
  ::close(pipeEnds[1]);
  char byte;
  // A result of 0 means end of file. The write end had to be closed first, or reading the empty
  // pipe would block.
  EXPECT_EQ(::read(pipeEnds[0], &byte, 1), 0) << "nothing goes to a pipe";
  ::close(pipeEnds[0]);
}

}  // namespace
}  // namespace norvale
