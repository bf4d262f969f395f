#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/bridge/SlotRevision.h"
#include "base/check/WeakPtr.h"
#include "features/session/rules/SignedInScope.h"
#include "features/settings/flows/SettingsFlows.h"
#include "features/settings/flows/SettingsState.h"

namespace norvale {

class APIClient;
class LocalSettingsPreferences;
class SettingsEnvironment;
class LaunchAtLoginCoordinator;
class LocalDiagnosticsCoordinator;
class SettingsAudioPermissionsCoordinator;
class SettingsExitGuard;
class SettingsLiveMicrophone;
class SettingsProfileCoordinator;
class SettingsSummaryCoordinator;

// The settings screen of the shell page: opening it at a section (one new
// settings session and one coordinator per section, each bound to the API
// client, workspace and user of that moment), routing the sections'
// commands, closing and resetting, and the guarded exit when the user quits
// with settings open.
//
// The microphone section reaches the recording in progress through
// `recording` (none: no recording takes a choice over): a recording that
// lost its microphone asks for a new one there, and a choice made
// meanwhile moves it.
//
// Every closure handed to a coordinator holds the environment weakly and
// answers false or does nothing once the session it was made for ended (a
// new session identifier, another client, workspace or user, settings
// closed). Main thread only; commands may re-enter through the coordinators'
// change callbacks, which only publish.
class SettingsScreenOwner final : public SettingsFlows, public SettingsCommandFlows {
 public:
  SettingsScreenOwner(std::unique_ptr<SettingsEnvironment> environment,
                      std::shared_ptr<SettingsLiveMicrophone> recording);
  ~SettingsScreenOwner() override;

  const SettingsState& settingsState() const override { return state_; }
  bool runKeychainSelfTestIfRequested(const std::vector<std::string>& arguments) override;
  void openSettingsSection(std::string section) override;
  void closeSettings() override;
  SettingsCommandFlows* settingsCommands() override { return this; }
  void requestSettingsExit(bool quit, bool reserved) override;
  void resetSettings() override;
  void cancelSettingsExit() override;
  void synchronizeDocumentModality() override {}
  void refreshLaunchAtLogin() override;
  void closeTranscriptPreferences() override {}
  void settleSections() override;
  SettingsSnapshots snapshots() override;
  std::optional<std::uint64_t> snapshotsRevision() const override { return revision_.value(); }
  std::unique_ptr<AppUpdater> makeUpdater(std::function<bool()> isRecording) override;

  void setAppearance(const AppearancePayload& payload) override;
  void setMissionControl(const EnabledPayload& payload) override;
  void setRecordingPreferences(const RecordingPreferencesPayload& payload) override;
  void setCalendarMenuDisplay(const EnabledPayload& payload) override;
  void setCalendarZeroParticipants(const EnabledPayload& payload) override;
  void setMeetingActivityNotifications(const MeetingActivityNotificationsPayload& payload) override;
  void setCaptureRetentionPolicy(const CaptureRetentionPolicyPayload& payload) override;
  void refreshSummaryPreference() override;
  void setSummaryPreference(const SummaryPreferencePayload& payload) override;
  void refreshProfile() override;
  void saveProfile(const ProfilePayload& payload) override;
  void refreshAiPreferences() override;
  void saveAiPreferences(const AiPreferencesPayload& payload) override;
  void saveWorkspaceGlossary(const WorkspaceGlossaryPayload& payload) override;
  void prepareLocalDiagnostics() override;
  void saveLocalDiagnostics() override;
  void cancelLocalDiagnostics() override;
  void refreshLoginItem() override;
  void setLoginItem(const EnabledPayload& payload) override;
  void openLoginItemSettings() override;
  void checkAudioPermissions() override;
  void refreshMicrophoneDevices() override;
  void setMicrophoneSelection(const MicrophoneSelectionPayload& payload) override;
  void setMicrophoneDevice(const MicrophoneDevicePayload& payload) override;

 private:
  struct Sections;
  // The microphone section's screen for one opening; reads the sections.
  class OpeningMicrophoneScreen;

  SettingsState& ownSettingsState() override { return state_; }

  bool openAfterRelease(const std::string& section);
  void beginPresentation(const std::string& section);
  // An unsaved transcript correction keeps settings closed; the user is
  // told why.
  bool refuseForTranscriptDraft();
  void setObscured(bool obscured);
  void makeSections(const std::string& sessionID);
  // The sound server is asked again before the permission is read.
  void checkOpenAudioPermissions();
  // A command's start: the sections, or null while settings are closed.
  Sections* commandSections();
  // A device switch's start: the local preferences, or null while settings
  // are closed.
  LocalSettingsPreferences* localSwitches();
  struct Freshness {
    std::string sessionID;
    std::int64_t epoch = 0;
    SignedInScope scope;
  };
  Freshness freshness() const;
  bool stillFresh(const Freshness& before) const;
  void decideExit(bool ok, const std::string& sessionID, const void* client);
  void publish();

  std::unique_ptr<SettingsEnvironment> environment_;
  // Open or closed, the session, the opening section, the failed saves and
  // the device-local preferences over the environment's store; the sections
  // read it while they close, so it goes after them.
  SettingsState state_;
  const std::shared_ptr<SettingsLiveMicrophone> recording_;
  std::unique_ptr<Sections> sections_;
  std::unique_ptr<SettingsExitGuard> exitGuard_;
  // The editor (by its serial) that had the keyboard focus when settings
  // opened: closing gives it back.
  std::optional<std::uint64_t> focusedEditor_;
  // The chat's page had the keyboard when settings opened.
  bool focusedChat_ = false;
  // Moves with every change the sections may show (snapshotsRevision).
  SlotRevision revision_;
  // What the microphone section showed at the last settling (its text).
  std::string settledMicrophone_;
  // The settings session whose permission check waits for the sound server.
  std::optional<std::string> permissionCheck_;
  // Last: the weak pointers turn null before any other member goes.
  WeakPtrFactory<SettingsScreenOwner> weakFactory_{this};
};

// The settings screen; the recording owner's settings hooks (document
// modality, the panel's language control) wrap it.
std::shared_ptr<SettingsFlows> makeSettingsScreenOwner(
    std::unique_ptr<SettingsEnvironment> environment,
    std::shared_ptr<SettingsLiveMicrophone> recording = nullptr);

}  // namespace norvale
