/*
 * Picks a microphone by matching the processes that are recording against the device catalogue.
 * scan() gathers and validates both lists and ends either with one route or with a GiveUp that
 * carries the reason; resolve() then keeps that route or asks the fallback for one.
 * resolveAtStart() wires this to a budget shared by the catalogue and the process reads.
 */
#include "features/recording/devices/NativeMicrophoneAuto.h"

#include <map>
#include <set>

#include "features/recording/devices/BoundedMicrophoneProcessReader.h"
#include "features/recording/devices/BoundedMicrophoneProperties.h"
#include "features/recording/devices/MicrophoneObservationBudget.h"
#include "features/recording/devices/NativeMicrophoneDevices.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/MeetingApplications.h"

namespace norvale {

namespace {

// Ends the scan with a reason; never leaves this file.
struct GiveUp {
  MicrophoneAutoReason reason;
};

void malformedUnless(bool condition) {
  if (!condition) throw GiveUp{MicrophoneAutoReason::defaultMetadataUnavailable};
}

template <class T>
bool pairwiseDistinct(const std::vector<T>& values) {
  return std::set<T>(values.begin(), values.end()).size() == values.size();
}

}  // namespace

NativeMicrophoneAuto::NativeMicrophoneAuto(MicrophoneProcessReading& reader, Catalog catalog,
                                           Fallback fallback, Check check)
    : reader_(reader),
      catalog_(std::move(catalog)),
      fallback_(std::move(fallback)),
      check_(std::move(check)) {}

// check_ runs between reads, so a result that arrives after the window has closed is dropped
// rather than used. What it throws ends in the catch-all below.
NativeMicrophoneAutoResolution NativeMicrophoneAuto::scan() {
  try {
    check_();
    auto devices = catalog_();
    check_();

    malformedUnless(devices.size() <= NativeMicrophoneDevices::maximumDevices);
    std::map<std::uint32_t, NativeMicrophoneRoute> byID;
    std::set<std::string> uids;
    for (const auto& device : devices) {
      malformedUnless(device.route.deviceID != 0 &&
                      NativeMicrophoneDevices::validUID(device.route.uid));
      malformedUnless(uids.insert(device.route.uid).second);
      // Both keys must be unique: a process names its inputs by device id, while candidates are
      // merged by uid.
      malformedUnless(byID.emplace(device.route.deviceID, device.route).second);
    }

    auto processes = reader_.processIDs();
    check_();
    malformedUnless(processes.size() <= 256 && pairwiseDistinct(processes));
    for (auto process : processes) malformedUnless(process != 0);

    std::map<std::string, NativeMicrophoneRoute> candidates;
    bool otherInput = false;
    for (auto process : processes) {
      check_();
      std::uint32_t running = reader_.isRunningInput(process);
      // The flag must be 0 or 1; anything else makes the whole scan malformed, not just this
      // process.
      malformedUnless(running < 2);
      check_();
      if (running == 0) continue;
      std::string identifier = reader_.bundleIdentifier(process);
      malformedUnless(NativeMicrophoneDevices::validUID(identifier));
      check_();
      // This application's own input must not count as another recorder, or it would make the
      // choice ambiguous.
      if (identifier == MeetingApplications::ownIdentifier) continue;
      if (!MeetingApplications::isKnownMeetingApplication(identifier)) {
        otherInput = true;
        continue;
      }
      auto inputs = reader_.inputDevices(process);
      check_();
      malformedUnless(!inputs.empty() && inputs.size() <= 256 && pairwiseDistinct(inputs));
      for (auto device : inputs) {
        auto found = byID.find(device);
        malformedUnless(found != byID.end());
        // Keyed by uid, so two meeting applications on device 8 leave one candidate, while one
        // application on devices 3 and 8 leaves two.
        candidates.insert_or_assign(found->second.uid, found->second);
      }
    }
    check_();

    // Tested after the loop, so malformed data in a later process is still reported as
    // defaultMetadataUnavailable instead of defaultAmbiguous.
    if (otherInput) throw GiveUp{MicrophoneAutoReason::defaultAmbiguous};
    if (candidates.size() == 1)
      return {candidates.begin()->second, MicrophoneAutoReason::knownAppInput};
    throw GiveUp{candidates.empty() ? MicrophoneAutoReason::defaultNoKnownInput
                                    : MicrophoneAutoReason::defaultAmbiguous};
  } catch (const GiveUp& giveUp) {
    // The empty route is a placeholder; resolve() replaces it with the fallback's.
    return {{}, giveUp.reason};
  } catch (...) {
    // Unreadable device metadata is itself the reason reported.
    return {{}, MicrophoneAutoReason::defaultMetadataUnavailable};
  }
}

// The fallback runs outside the scan's try block, so its exceptions reach the caller.
NativeMicrophoneAutoResolution NativeMicrophoneAuto::resolve() {
  auto result = scan();
  if (result.reason == MicrophoneAutoReason::knownAppInput) return result;
  NativeMicrophoneRoute route = fallback_();
  if (route.deviceID == 0 || !NativeMicrophoneDevices::validUID(route.uid))
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
  return {std::move(route), result.reason};
}

NativeMicrophoneAutoResolution NativeMicrophoneAuto::resolveAtStart(
    MicrophoneDeviceReading& devices, MicrophoneProcessReading& processes,
    std::function<std::uint64_t()> nowNS) {
  // The window starts here, before the first read. The lambdas below capture these locals by
  // reference, which holds because resolve() finishes before they are destroyed.
  MicrophoneObservationBudget budget(std::move(nowNS));
  BoundedMicrophoneProperties properties(&budget);
  NativeMicrophoneDevices scanned(devices, &budget);
  BoundedMicrophoneProcessReader processReader(processes, properties);
  NativeMicrophoneAuto choice(
      processReader, [&] { return scanned.catalog(true); },
      [&] {
        // No budget is passed, since a spent one would refuse the fallback's reads as well.
        NativeMicrophoneDevices unbudgeted(devices);
        return unbudgeted.resolve(std::nullopt);
      },
      [&] { budget.checkWindow(); });
  return choice.resolve();
}

}  // namespace norvale
