#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "base/crypto/UUID.h"
#include "features/meetings/activity/MeetingActivityInvitation.h"
#include "features/meetings/activity/MeetingActivityNotificationPreferences.h"
#include "features/meetings/flows/ActivityState.h"
#include "features/meetings/flows/MeetingActivityFlows.h"
#include "features/meetings/flows/MeetingActivityPlatform.h"
#include "features/session/rules/DelegateRecords.h"

namespace norvale {

class APIClient;
class MeetingActivityEnvironment;
class MeetingActivityInvitationObserver;
class MeetingActivityInvitationPanel;
class MeetingInvitationPanelView;
class MetadataSheet;

// Meeting detection in the application: once a second decides whether the
// signed-in session may be offered a recording (the gate), runs the offer
// observer for it, shows its offers in the floating card, and turns a
// started offer into a new note with a recording: the screen is cleared
// first (refused while anything open must not be interrupted), then the
// note is created and opened through the ordinary note entry, then the
// recording is requested. Every step re-checks that the accepted start is
// still the one to run; a start that cannot go on ends with a notice that
// names its check code.
//
// Main thread only; one of the application's owners, it owns its
// environment, which the composition root binds to the application.
// Closures it hands out hold it through a WeakPtr.
class MeetingActivityOwner final : public MeetingActivityFlows {
 public:
  using AcceptedStart =
      AcceptedActivityStart<MeetingActivityInvitation, MeetingActivityNotificationPreferences>;

  // `platform` may be null: no card and no reader (nothing is observed).
  MeetingActivityOwner(std::unique_ptr<MeetingActivityEnvironment> environment,
                       std::shared_ptr<MeetingActivityPlatform> platform);
  ~MeetingActivityOwner() override;
  MeetingActivityOwner(const MeetingActivityOwner&) = delete;
  MeetingActivityOwner& operator=(const MeetingActivityOwner&) = delete;

  // MeetingActivityFlows.
  void cancelActivityStart() override;
  void updateMeetingActivityObservation() override;
  void retireMeetingActivityOwner() override;
  std::optional<std::uint64_t> metadataSheet() override;
  void closeMetadataSheet() override;
  void editMetadata() override;
  void finishActivityAudioAdmission(const NativeAudioFlowCoordinator& flow,
                                    const nlohmann::json& snapshot) override;
  void activityAvailabilityChanged() override;
  void activityReminderShown() override;
  void activitySettingsChanging() override;
  void followActivitySession(std::optional<std::uint64_t> client,
                             std::optional<NativeSessionLifetime> lifetime) override;
  void beginMeetingEntrySettlement(const std::string& operation) override;
  void endMeetingEntrySettlement(const std::string& operation) override;
  bool meetingEntrySettling() const override;

  // The owner of the present session for `client`.
  ActivityOwner activityOwner(const APIClient& client) const;
  // The gate: whether the observer may run now for `owner`.
  bool activityCanObserve(const ActivityOwner& owner, const APIClient& client);
  // The machine and its screens are awake and this login session is the
  // active, unlocked one.
  bool publicActivitySessionEligible() const;
  // The user started the shown offer `token`.
  void acceptMeetingActivity(const crypto::UUID& token);

  // The stored preferences when they allow offers (nothing stored: enabled,
  // no kind disabled); none when they do not or the last save failed.
  std::optional<MeetingActivityNotificationPreferences> allowedPreferences() const;

  MetadataSheet* sheetForTesting() const { return sheet_.get(); }
  MeetingActivityInvitationObserver* observerForTesting() const { return observer_.get(); }
  MeetingActivityInvitationPanel* panelForTesting() const { return panel_.get(); }
  const std::shared_ptr<AcceptedStart>& acceptedForTesting() const { return accepted_; }
  const std::optional<ActivityOwner>& observedOwnerForTesting() const { return observedOwner_; }
  // The offer handler the observer is given.
  void presentForTesting(const std::optional<MeetingActivityInvitation>& invitation) {
    present(invitation);
  }

 private:
  struct AudioAdmission;

  void present(const std::optional<MeetingActivityInvitation>& invitation);
  void stopObserving();
  bool acceptedCurrent(const std::shared_ptr<AcceptedStart>& start,
                       const std::shared_ptr<APIClient>& client);
  Task<void> enter(std::weak_ptr<AcceptedStart> weakStart, std::weak_ptr<APIClient> weakClient);
  // Clears the screen for the meeting's note (the environment's
  // clearScreenForMeeting), refused while the metadata sheet is open. True
  // when the note may be made.
  Task<bool> settleActivityEntry(std::string operation, std::function<bool()> current);
  Task<bool> waitForActivityAudioAdmission(std::function<bool()> current);
  void finishUnadmittedActivityStart(const std::shared_ptr<AcceptedStart>& start,
                                     const std::shared_ptr<APIClient>& client);
  void showNotice(const std::string& text);
  // The metadata sheet opened for `meetingID` at `generation` through
  // `client` may still act.
  bool sheetCanAct(const MetadataSheet* sheet, const std::weak_ptr<APIClient>& client,
                   std::int64_t generation, const std::string& meetingID) const;
  void sheetFailed(std::exception_ptr error);
  // What the open metadata sheet asks, for that sheet (MeetingActivityOwner.cpp).
  class SheetOwner;

  std::unique_ptr<MeetingActivityEnvironment> environment_;
  ActivityState state_;
  std::shared_ptr<MeetingActivityPlatform> platform_;
  std::unique_ptr<MeetingActivityInvitationObserver> observer_;
  std::unique_ptr<MeetingInvitationPanelView> panelView_;
  std::unique_ptr<MeetingActivityInvitationPanel> panel_;
  std::optional<ActivityOwner> observedOwner_;
  std::set<MeetingActivitySourceKind> observedKinds_;
  std::shared_ptr<AcceptedStart> accepted_;
  // The accepted start's recording was requested; it ends once the
  // recording settles (or the start goes stale).
  bool startRequested_ = false;
  // The flow was busy with the requested start at least once.
  bool startUnderway_ = false;
  std::unique_ptr<AudioAdmission> admission_;
  std::unique_ptr<MetadataSheet> sheet_;
  std::unique_ptr<SheetOwner> sheetOwner_;
  std::uint64_t sheetSerial_ = 0;
  WeakPtrFactory<MeetingActivityOwner> weakFactory_{this};
};

}  // namespace norvale
