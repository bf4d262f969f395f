/*
 * Checks the device host against two platforms, one with no functions set and one whose functions
 * record how they are called. The first must yield deviceUnavailable for the microphone and the
 * playback queue but let permissions pass; the second must have its results and its failures come
 * through the host unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskTesting.h"
#include "features/recording/coordinator/AudioPlatform.h"
#include "features/recording/glue/AudioPlatformDeviceHost.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/AudioPlaybackQueue.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;

class SilentQueue final : public AudioPlaybackQueue {
 public:
  // The tests only need an object to hand out and call none of these methods.
  std::int64_t pendingBuffers() override { return 0; }
  bool interrupted() override { return false; }
  void enqueue(std::string_view) override {}
  void start() override {}
  void stop() override {}
};

// Gives the kind of the failure thrown by `call`, or nullopt when it returns normally, so a
// comparison with a kind also fails when nothing was thrown. Other exception types pass through.
template <class Call>
std::optional<Kind> failureOf(Call call) {
  try {
    call();
  } catch (const AudioCaptureFailure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

// A platform that leaves a device out has none of it: no automatic choice,
// no output, and no permission step to pass.
TEST(AudioPlatformDeviceHostTest, APlatformWithoutDevicesHasNone) {
  AudioPlatformDeviceHost host(std::make_shared<AudioPlatform>());
  EXPECT_EQ(failureOf([&] { host.resolveAutomaticMicrophone(); }), Kind::deviceUnavailable);
  EXPECT_EQ(failureOf([&] { host.makePlaybackQueue(); }), Kind::deviceUnavailable);
  ManualExecutor executor;
  EXPECT_NO_THROW(runTaskForTesting(executor, host.permissions({AudioSource::microphone})));
}

TEST(AudioPlatformDeviceHostTest, APlatformsDevicesAnswerForTheFlow) {
  auto platform = std::make_shared<AudioPlatform>();
  platform->resolveAutomaticMicrophone = [] {
    // Only the uid is compared below.
    return NativeMicrophoneAutoResolution{{"usb-mic", 7},
                                          MicrophoneAutoReason::defaultMetadataUnavailable};
  };
  std::vector<std::set<AudioSource>> asked;
  platform->permissions = [&asked](std::set<AudioSource> sources) -> Task<void> {
    // Recorded before the refusal, so the denied request also appears in `asked`.
    asked.push_back(sources);
    if (sources.contains(AudioSource::system)) throw AudioCaptureFailure(Kind::permissionDenied);
    // Makes the lambda a coroutine, since its body awaits nothing.
    co_return;
  };
  int made = 0;
  platform->makePlaybackQueue = [&made]() -> std::unique_ptr<AudioPlaybackQueue> {
    ++made;
    return std::make_unique<SilentQueue>();
  };
  AudioPlatformDeviceHost host(platform);

  EXPECT_EQ(host.resolveAutomaticMicrophone().route.uid, "usb-mic");
  EXPECT_NE(host.makePlaybackQueue(), nullptr);
  EXPECT_EQ(made, 1);
  ManualExecutor executor;
  EXPECT_NO_THROW(runTaskForTesting(executor, host.permissions({AudioSource::microphone})));
  EXPECT_EQ(failureOf([&] {
              runTaskForTesting(executor,
                                host.permissions({AudioSource::microphone, AudioSource::system}));
            }),
            Kind::permissionDenied);
  // Two entries, in call order: the granted request and then the refused one, each with its full
  // set of sources.
  const std::vector<std::set<AudioSource>> expected{{AudioSource::microphone},
                                                    {AudioSource::microphone, AudioSource::system}};
  EXPECT_EQ(asked, expected);
}

}  // namespace
}  // namespace norvale
