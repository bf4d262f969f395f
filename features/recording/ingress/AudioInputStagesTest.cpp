/*
 * Drives AudioInputStages with lambdas as clocks, so receipt times are exact, and checks the
 * counters, the receipt time and the written line. The counters can be read only through finish(),
 * which also ends the run.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "features/recording/ingress/AudioInputStages.h"

namespace norvale {
namespace {

using Counter = AudioInputStages::Counter;

TEST(AudioInputStages, CountsSaturateAtOneBillionAndIgnoreNegativeAdditions) {
  AudioInputStages stages(true, [] { return 7u; });
  stages.add(Counter::convertedSamples, 999'999'990);
  // Only 10 of these 50 fit below the limit.
  stages.add(Counter::convertedSamples, 50);
  stages.add(Counter::copiedFrames, 10);
  stages.add(Counter::copiedFrames, -5);
  stages.add(Counter::tapCallbacks, 1);
  stages.add(Counter::converterInputFrames, 3);
  const auto record = stages.finish();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->convertedSamples, 1'000'000'000);
  EXPECT_EQ(record->copiedFrames, 10);
  EXPECT_EQ(record->tapCallbacks, 1);
  EXPECT_EQ(record->converterInputFrames, 3);
  EXPECT_FALSE(stages.finish()) << "the record is handed out once";
}

TEST(AudioInputStages, RecordsTheFirstReceiptEvenWhenCountingIsOff) {
  std::uint64_t now = 100;
  AudioInputStages stages(false, [&] { return now; });
  // An empty frame at time 100 must not fix the receipt time, or the 200 expected below could not
  // be reached.
  stages.enqueued(0);
  EXPECT_FALSE(stages.receivedAt()) << "no samples, no receipt";
  now = 200;
  stages.enqueued(2'400);
  // A second frame at 300 must leave the time at 200.
  now = 300;
  stages.enqueued(2'400);
  EXPECT_EQ(stages.receivedAt(), 200u);
  EXPECT_FALSE(stages.finish());
}

TEST(AudioInputStages, WritesOneLineWithOnlyTheFlagsThatWereSet) {
  AudioInputStages stages(true, [] { return 1u; });
  stages.markEngineRunning();
  stages.enqueued(2'400);
  stages.enqueued(1'200);
  const auto record = stages.finish();
  ASSERT_TRUE(record);
  stages.markRoutingSetterUsed();  // after the finish: changes nothing
  EXPECT_EQ(record->enqueuedFrames, 2);
  EXPECT_EQ(record->enqueuedSamples, 3'600);

  std::FILE* file = std::tmpfile();
  // write() goes straight to the descriptor, past the stream's buffer; the rewind moves the file
  // position back to the start before the line is read.
  AudioInputStages::write(*record, fileno(file));
  std::rewind(file);
  char line[1'100] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, file));
  std::fclose(file);
  const auto json = nlohmann::json::parse(line);
  EXPECT_EQ(json["event"], "microphoneInputStages");
  EXPECT_EQ(json["engineRunning"], true);
  EXPECT_FALSE(json.contains("hardwareInputValid"));
  EXPECT_FALSE(json.contains("routingSetterUsed"));
  EXPECT_EQ(json.get<AudioInputStageRecord>(), *record);

  // A pipe is not a regular file, so nothing may arrive. With the write end closed, read() returns
  // 0 at the end of the data instead of blocking; a written line would make it return 1.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  AudioInputStages::write(*record, pipeEnds[1]);
  ::close(pipeEnds[1]);
  char byte;
  EXPECT_EQ(::read(pipeEnds[0], &byte, 1), 0);
  ::close(pipeEnds[0]);
}

}  // namespace
}  // namespace norvale
