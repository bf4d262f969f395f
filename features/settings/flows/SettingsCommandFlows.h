#pragma once

#include "base/bridge/ShellPayload.h"
#include "features/settings/rules/CaptureCommands.h"
#include "features/settings/rules/SettingsCommands.h"

namespace norvale {

// The open settings' commands, one per action, each with its payload read
// (the bridge admitted it by that read). Each is ignored unless settings are
// open. Main thread only.
class SettingsCommandFlows {
 public:
  virtual ~SettingsCommandFlows() = default;

  // The device's own switches.
  virtual void setAppearance(const AppearancePayload& payload) = 0;
  virtual void setMissionControl(const EnabledPayload& payload) = 0;
  virtual void setRecordingPreferences(const RecordingPreferencesPayload& payload) = 0;
  virtual void setCalendarMenuDisplay(const EnabledPayload& payload) = 0;
  virtual void setCalendarZeroParticipants(const EnabledPayload& payload) = 0;
  virtual void setMeetingActivityNotifications(
      const MeetingActivityNotificationsPayload& payload) = 0;
  virtual void setCaptureRetentionPolicy(const CaptureRetentionPolicyPayload& payload) = 0;

  // The sections of the open settings session.
  virtual void refreshSummaryPreference() = 0;
  virtual void setSummaryPreference(const SummaryPreferencePayload& payload) = 0;
  virtual void refreshProfile() = 0;
  virtual void saveProfile(const ProfilePayload& payload) = 0;
  virtual void refreshAiPreferences() = 0;
  virtual void saveAiPreferences(const AiPreferencesPayload& payload) = 0;
  virtual void saveWorkspaceGlossary(const WorkspaceGlossaryPayload& payload) = 0;
  virtual void prepareLocalDiagnostics() = 0;
  virtual void saveLocalDiagnostics() = 0;
  virtual void cancelLocalDiagnostics() = 0;
  virtual void refreshLoginItem() = 0;
  virtual void setLoginItem(const EnabledPayload& payload) = 0;
  virtual void openLoginItemSettings() = 0;
  // The sound server is asked again before the permission is read.
  virtual void checkAudioPermissions() = 0;
  virtual void refreshMicrophoneDevices() = 0;
  virtual void setMicrophoneSelection(const MicrophoneSelectionPayload& payload) = 0;
  virtual void setMicrophoneDevice(const MicrophoneDevicePayload& payload) = 0;
};

}  // namespace norvale
