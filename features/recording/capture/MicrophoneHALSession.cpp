/*
 * Runs one microphone capture from claiming the process-wide gate to closing the input unit.
 * prepare() builds the unit, learns its format and slice size, and only then creates the sink that
 * the input callback reaches through a relay; start() switches that sink on before the unit. The
 * format and slice size stored in prepare() are the reference that checkConfiguration() compares
 * with at start and on change notices. Failures while preparing or starting and unusable
 * configurations end in stop(), which does its work once.
 */
#include "features/recording/capture/MicrophoneHALSession.h"

#include <time.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <string_view>

#include "base/async/Executor.h"
#include "base/log/Log.h"
#include "features/recording/capture/CaptureSessionFailures.h"
#include "features/recording/capture/MicrophoneHALInputRelay.h"
#include "features/recording/capture/MicrophoneHALSafetyGate.h"
#include "features/recording/capture/MicrophoneHALSink.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/AudioIngressPort.h"
#include "platform/audio/MicrophoneInputHAL.h"

namespace norvale {

namespace {

using capture::fail;

void require(bool condition) {
  if (!condition) fail(AudioCaptureFailure::Kind::deviceUnavailable);
}

// Keeps the device's rate and channel count, so only the sample layout is chosen here: float32,
// not interleaved. Above two channels the count is or-ed into the layout tag, as in tag | 3.
AudioFormat clientFormatFor(const AudioFormat& hardware) {
  AudioFormat client;
  client.sampleRate = hardware.sampleRate;
  client.channelCount = hardware.channelCount;
  client.sampleType = AudioFormat::SampleType::float32;
  client.interleaved = false;
  if (hardware.channelCount > 2)
    client.channelLayoutTag = AudioFormat::discreteInOrderLayoutTag | hardware.channelCount;
  return client;
}

}  // namespace

std::uint64_t MicrophoneHALSession::hostNowNS() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(now.tv_nsec);
}

std::shared_ptr<MicrophoneHALSession> MicrophoneHALSession::make(
    std::shared_ptr<MicrophoneInputHAL> hal, NativeMicrophoneRoute route, AudioIngressPort& ingress,
    MicrophoneHALSafetyGate& gate, Verify verify, std::function<void()> onChange,
    std::function<std::uint64_t()> fallbackNowNS, Executor& main) {
  // The constructor is private, which std::make_shared cannot reach; shared ownership is needed
  // for weak_from_this() in prepareSteps().
  return std::shared_ptr<MicrophoneHALSession>(
      new MicrophoneHALSession(std::move(hal), std::move(route), ingress, gate, std::move(verify),
                               std::move(onChange), std::move(fallbackNowNS), main));
}

MicrophoneHALSession::MicrophoneHALSession(std::shared_ptr<MicrophoneInputHAL> hal,
                                           NativeMicrophoneRoute route, AudioIngressPort& ingress,
                                           MicrophoneHALSafetyGate& gate, Verify verify,
                                           std::function<void()> onChange,
                                           std::function<std::uint64_t()> fallbackNowNS,
                                           Executor& main)
    : hal_(std::move(hal)),
      route_(std::move(route)),
      ingress_(ingress),
      gate_(gate),
      verify_(std::move(verify)),
      onChange_(std::move(onChange)),
      fallbackNowNS_(fallbackNowNS ? std::move(fallbackNowNS)
                                   : std::function<std::uint64_t()>(hostNowNS)),
      main_(main) {}

// Closes nothing and leaves the gate as it is; the owner has to call stop() first.
MicrophoneHALSession::~MicrophoneHALSession() = default;

void MicrophoneHALSession::prepare() {
  // Thrown outside the try, before acquired_ is set, so a refused session cannot release the gate
  // its holder still needs.
  if (gate_.acquired || gate_.retainedFailure) fail(AudioCaptureFailure::Kind::deviceUnavailable);
  gate_.acquired = true;
  acquired_ = true;
  try {
    prepareSteps();
  } catch (...) {
    stop();
    throw;
  }
}

void MicrophoneHALSession::prepareSteps() {
  verify_(route_);
  hal_->create();
  ingress_.recordInputStage(MicrophoneInputStage::routingSetterUsed);
  hal_->configureInputOnly(route_.deviceID);

  AudioFormat hardware = hal_->format(MicrophoneUnitScope::input);
  // Both ranges include their ends: 8000 Hz with 8 channels passes, 7999 Hz or 9 channels does
  // not. NaN would slip through the comparisons, hence isfinite.
  if (!std::isfinite(hardware.sampleRate) || hardware.sampleRate < 8000 ||
      hardware.sampleRate > 192000 || hardware.channelCount < 1 || hardware.channelCount > 8) {
    log::error(log::Domain::recording,
               "microphone: refused the device's format (" +
                   std::to_string(static_cast<long long>(hardware.sampleRate)) + " Hz, " +
                   std::to_string(hardware.channelCount) + " channels)");
    fail(AudioCaptureFailure::Kind::invalidPCM);
  }
  AudioFormat client = clientFormatFor(hardware);
  hardware_ = hardware;
  client_ = client;
  ingress_.recordInputStage(MicrophoneInputStage::hardwareInputValid);
  hal_->setClientFormat(client);

  // The callback is installed before the sink can exist, since the sink needs the slice size read
  // after initialize(). Until setSink() the relay is empty and the callback returns 0.
  auto relay = std::make_shared<MicrophoneHALInputRelay>();
  // A strong pointer would make the unit's own callback keep the unit alive.
  std::weak_ptr<MicrophoneInputHAL> weakHAL = hal_;
  hal_->installInput(
      [weakHAL, relay](const AudioTimestamp& timestamp, std::uint32_t frames) -> int {
        auto hal = weakHAL.lock();
        if (!hal) return 0;
        auto sink = relay->sink();
        if (!sink) return 0;
        return sink->receive(timestamp, frames, hal.get());
      });
  hal_->initialize();

  std::uint32_t maximum = hal_->number(MicrophoneUnitProperty::maximumFramesPerSlice);
  // 8 channels times 32768 frames is 262144 samples, exactly the limit, and passes.
  if (maximum < 1 || maximum > maximumFramesPerSlice ||
      static_cast<std::uint64_t>(client.channelCount) * maximum > maximumSamplesPerSlice) {
    log::error(log::Domain::audio,
               "ramLimit: the microphone's slices are larger than its sink can hold");
    fail(AudioCaptureFailure::Kind::ramLimit);
  }
  maximum_ = maximum;

  sink_ = std::make_shared<MicrophoneHALSink>(client, maximum, ingress_, fallbackNowNS_);
  relay->setSink(sink_);

  std::weak_ptr<MicrophoneHALSession> weakSelf = weak_from_this();
  // Captured as a pointer of its own, because a notice may arrive when the session is already
  // gone.
  Executor* main = &main_;
  hal_->observe(route_.deviceID, [weakSelf, main] {
    main->post([weakSelf] {
      if (auto self = weakSelf.lock()) self->configurationChanged();
    });
  });
  // Catches a change made after the format was read but before observe() was in place.
  checkConfiguration(false);
}

void MicrophoneHALSession::start() {
  // A second start is refused outside the try, so the running capture goes on.
  if (!acquired_ || started_ || stopped_ || notified_) fail(AudioCaptureFailure::Kind::staleEpoch);
  try {
    startSteps();
  } catch (...) {
    stop();
    throw;
  }
}

void MicrophoneHALSession::startSteps() {
  checkConfiguration(false);
  sink_->activate();
  hal_->start();
  checkConfiguration(true);
  started_ = true;
  ingress_.recordInputStage(MicrophoneInputStage::engineRunning);
}

void MicrophoneHALSession::checkConfiguration(bool requireRunning) {
  verify_(route_);
  // Must precede the lines that dereference these optionals.
  require(hardware_ && client_ && maximum_);
  require(hal_->number(MicrophoneUnitProperty::currentDevice) == route_.deviceID);
  require(hal_->number(MicrophoneUnitProperty::inputEnabled) == 1);
  require(hal_->number(MicrophoneUnitProperty::outputEnabled) == 0);
  require(hal_->format(MicrophoneUnitScope::input) == *hardware_);
  require(hal_->format(MicrophoneUnitScope::output) == *client_);
  require(hal_->number(MicrophoneUnitProperty::maximumFramesPerSlice) == *maximum_);
  if (requireRunning) require(hal_->number(MicrophoneUnitProperty::isRunning) == 1);
}

void MicrophoneHALSession::configurationChanged() {
  if (stopped_ || notified_) return;
  try {
    checkConfiguration(started_);
    return;
  } catch (...) {
    // A configuration that cannot be checked is a changed one: the sink is retired below.
  }
  // Set before onChange_ so that a nested or later notice returns at the top and the owner hears
  // once.
  notified_ = true;
  if (sink_) sink_->retire();
  if (onChange_) onChange_();
  stop();
}

void MicrophoneHALSession::stop() {
  if (stopped_) return;
  stopped_ = true;
  if (sink_) sink_->retire();
  if (acquired_) {
    try {
      hal_->close();
      gate_.acquired = false;
    } catch (...) {
      // acquired is cleared below, yet prepare() also tests retainedFailure, so no further unit is
      // admitted in this run.
      gate_.retainedFailure = hal_;
      gate_.acquired = false;
      ingress_.fail(AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable),
                    FailureAdmission::always, FaultRecovery::byKind);
      static constexpr std::string_view line = "QUOREL_MICROPHONE_HAL_CLEANUP_FAILED\n";
      [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    }
    acquired_ = false;
    // The relay holds only a weak reference, so later callbacks find no sink and return 0.
    sink_.reset();
  }
}

}  // namespace norvale
