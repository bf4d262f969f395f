/*
 * Runs the automatic choice end to end through resolveAtStart() against a fake that serves both as
 * device reader and as process reader. The cases vary the recording processes, the catalogue, the
 * clock and the amount of data, then compare the route and the reason. Unless a test changes it,
 * the fallback answer is device 5, "builtin". The last test checks the status lines.
 */
#include <gtest/gtest.h>

#include "features/recording/devices/NativeMicrophoneAuto.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/FakeMicrophoneDevices.h"

namespace norvale {
namespace {

using Reason = MicrophoneAutoReason;
constexpr const char* kZoom = "us.zoom.xos";
constexpr const char* kTeams = "com.microsoft.teams2";

// Three usable inputs with device 5 as default. The meeting applications below record from 3 or 8,
// so a result of 5 shows that the fallback supplied the route.
FakeMicrophoneDevices server() {
  FakeMicrophoneDevices fake;
  fake.devices = {{3, "usb", "USB"}, {5, "builtin", "Built-in"}, {8, "headset", "Headset"}};
  fake.defaultInput = 5;
  return fake;
}

TEST(NativeMicrophoneAuto, ChoosesTheOneDeviceOfKnownMeetingApplicationsElseDefault) {
  using Process = FakeMicrophoneDevices::Process;
  // The number after the device list in some processes is the running flag: 0 is not recording,
  // and 2 is malformed. The true that follows in one case makes the process reads fail.
  struct Case {
    const char* what;
    std::vector<Process> processes;
    NativeMicrophoneRoute route;
    Reason reason;
  } cases[] = {
      {"one app one device", {{10, kZoom, {3}}}, {"usb", 3}, Reason::knownAppInput},
      {"one app two devices", {{10, kZoom, {3, 8}}}, {"builtin", 5}, Reason::defaultAmbiguous},
      {"two apps same device",
       {{10, kZoom, {8}}, {11, kTeams, {8}}},
       {"headset", 8},
       Reason::knownAppInput},
      {"two apps different devices",
       {{10, kZoom, {3}}, {11, kTeams, {8}}},
       {"builtin", 5},
       Reason::defaultAmbiguous},
      {"another app records too",
       {{10, kZoom, {3}}, {12, "org.mozilla.firefox", {5}}},
       {"builtin", 5},
       Reason::defaultAmbiguous},
      {"this app is ignored",
       {{10, kZoom, {3}}, {13, "jp.quorel.foundation", {5}}},
       {"usb", 3},
       Reason::knownAppInput},
      {"nobody records", {{10, kZoom, {3}, 0}}, {"builtin", 5}, Reason::defaultNoKnownInput},
      {"running flag 2", {{10, kZoom, {3}, 2}}, {"builtin", 5}, Reason::defaultMetadataUnavailable},
      {"device not in catalogue",
       {{10, kZoom, {99}}},
       {"builtin", 5},
       Reason::defaultMetadataUnavailable},
      {"known app without devices",
       {{10, kZoom, {}}},
       {"builtin", 5},
       Reason::defaultMetadataUnavailable},
      {"process read fails",
       {{10, kZoom, {3}, 1, true}},
       {"builtin", 5},
       Reason::defaultMetadataUnavailable},
      {"identifier with control character",
       {{10, "bad\nid", {3}}},
       {"builtin", 5},
       Reason::defaultMetadataUnavailable},
  };
  for (const auto& c : cases) {
    // A fresh fake per case keeps processes from leaking into the next one.
    auto fake = server();
    fake.processes = c.processes;
    auto result = NativeMicrophoneAuto::resolveAtStart(fake, fake);
    EXPECT_EQ(result.route, c.route) << c.what;
    EXPECT_EQ(result.reason, c.reason) << c.what;
  }
}

TEST(NativeMicrophoneAuto, IncompleteCatalogueGivesUpButFallbackStillFindsDefault) {
  auto fake = server();
  // The control character makes this uid invalid, so the strict catalogue of the scan throws
  // although device 3 is fine. The fallback uses the lenient catalogue, which skips device 20 and
  // still finds 5.
  fake.devices.push_back({20, "bad\x01uid", "Odd"});
  fake.processes = {{10, kZoom, {3}}};
  auto result = NativeMicrophoneAuto::resolveAtStart(fake, fake);
  EXPECT_EQ(result.reason, Reason::defaultMetadataUnavailable);
  EXPECT_EQ(result.route, (NativeMicrophoneRoute{"builtin", 5}));
}

TEST(NativeMicrophoneAuto, ExhaustedBudgetGivesUpToTheDefault) {
  // Time: each read moves the clock 10 ms, so the scan outlives its 100 ms.
  auto fake = server();
  fake.processes = {{10, kZoom, {3}}};
  std::uint64_t now = 1'000;
  // After ten reads the clock stands exactly 100,000,000 ns past the start, which no longer counts
  // as inside the window. The catalogue alone needs 13 reads here: one for the ids and four for
  // each of three devices.
  fake.onRead = [&] { now += 10'000'000; };
  auto slow = NativeMicrophoneAuto::resolveAtStart(fake, fake, [&] { return now; });
  EXPECT_EQ(slow.reason, Reason::defaultMetadataUnavailable);
  EXPECT_EQ(slow.route, (NativeMicrophoneRoute{"builtin", 5}));

  // Bytes: names long enough that the catalogue reads more than 1 MiB.
  auto big = server();
  big.processes = {{10, kZoom, {3}}};
  // Forty names of 32,000 characters make 1,280,000 bytes even at one byte each, over the
  // 1,048,576 allowed in total. Each name stays below the limit of 32,768 text units, so it is the
  // sum that fails.
  for (std::uint32_t i = 0; i < 40; ++i)
    big.devices.push_back({100 + i, "big" + std::to_string(i), std::string(32'000, 'n')});
  // The clock stands still, so time cannot be what ends this scan.
  auto heavy = NativeMicrophoneAuto::resolveAtStart(big, big, [] { return std::uint64_t{5}; });
  EXPECT_EQ(heavy.reason, Reason::defaultMetadataUnavailable);

  // The same scan within budget chooses the meeting application's device.
  auto fine = server();
  fine.processes = {{10, kZoom, {3}}};
  EXPECT_EQ(
      NativeMicrophoneAuto::resolveAtStart(fine, fine, [] { return std::uint64_t{5}; }).reason,
      Reason::knownAppInput);
}

TEST(NativeMicrophoneAuto, FailingFallbackIsThrown) {
  auto fake = server();
  // No device has id 77, so the default cannot be resolved. There are no processes either, so the
  // scan gives up and the fallback's exception comes through.
  fake.defaultInput = 77;
  EXPECT_THROW(NativeMicrophoneAuto::resolveAtStart(fake, fake), AudioCaptureFailure);
}

TEST(NativeMicrophoneAuto, StatusLineTellsWhetherTheChoiceWasMade) {
  EXPECT_EQ(recordingStatus(Reason::knownAppInput),
            "収録中です。自動選択したマイクを使用しています。");
  // All three default reasons must give the same line.
  for (auto reason :
       {Reason::defaultNoKnownInput, Reason::defaultAmbiguous, Reason::defaultMetadataUnavailable})
    EXPECT_EQ(recordingStatus(reason),
              "収録中です。自動選択を判断できなかったため、システム既定のマイクを使用しています。");
}

}  // namespace
}  // namespace norvale
