#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "features/session/rules/NativeSessionLifetime.h"

namespace norvale {

class NativeAudioFlowCoordinator;

// What the application lifecycle asks of the meeting detection and the
// meeting metadata sheet. Main thread only; nothing is thrown.
class MeetingActivityFlows {
 public:
  virtual ~MeetingActivityFlows() = default;

  // Withdraws a pending recording start of an accepted meeting notice.
  virtual void cancelActivityStart() = 0;
  virtual void updateMeetingActivityObservation() = 0;
  virtual void retireMeetingActivityOwner() = 0;
  // The open metadata sheet's identity.
  virtual std::optional<std::uint64_t> metadataSheet() = 0;
  virtual void closeMetadataSheet() = 0;
  // Opens the metadata sheet of the open note under its pill, when it may.
  virtual void editMetadata() = 0;
  // The recording coordinator `flow` published `snapshot`: a meeting start
  // waiting for it to settle may go on.
  virtual void finishActivityAudioAdmission(const NativeAudioFlowCoordinator& flow,
                                            const nlohmann::json& snapshot) = 0;
  // The desktop session's availability changed (sleep, screens, session,
  // lock): observation stops and an accepted start is withdrawn.
  virtual void activityAvailabilityChanged() = 0;
  // A meeting reminder came on screen: a shown offer is withdrawn.
  virtual void activityReminderShown() = 0;
  // The notification preferences are about to be saved: an accepted start
  // is withdrawn and observation stops (the policy's memory is kept); the
  // next poll starts it again under the saved preferences.
  virtual void activitySettingsChanging() = 0;
  // The signed-in session observation follows (its client serial and native
  // lifetime); none: signed out, and nothing is observed.
  virtual void followActivitySession(std::optional<std::uint64_t> client,
                                     std::optional<NativeSessionLifetime> lifetime) = 0;
  // A meeting entry holds the documents still under `operation` while it
  // clears the screen; it ends only that operation's hold.
  virtual void beginMeetingEntrySettlement(const std::string& operation) = 0;
  virtual void endMeetingEntrySettlement(const std::string& operation) = 0;
  // A meeting entry is clearing the screen: a reason for the documents to be
  // inert.
  virtual bool meetingEntrySettling() const = 0;
};

}  // namespace norvale
