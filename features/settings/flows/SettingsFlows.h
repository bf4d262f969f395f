#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/settings/flows/SettingsCommandFlows.h"
#include "features/settings/flows/SettingsState.h"

namespace norvale {

// The software updater of production builds.
class AppUpdater {
 public:
  virtual ~AppUpdater() = default;

  virtual void start() = 0;
  // Starts a background check when the updater checks automatically and no
  // update session runs.
  virtual void checkInBackgroundIfDue() = 0;
  virtual void checkForUpdates() = 0;
  // The menu item's state.
  virtual bool validateMenuItem() = 0;
};

// The settings coordinators' snapshots; none where a coordinator does not
// exist (the shell then shows its empty state).
struct SettingsSnapshots {
  std::optional<nlohmann::json> microphoneInput;
  std::optional<nlohmann::json> summaryNotifications;
  std::optional<nlohmann::json> audioPermissions;
  std::optional<nlohmann::json> diagnostics;
  std::optional<nlohmann::json> preferences;
  std::optional<nlohmann::json> summary;
  std::optional<nlohmann::json> profile;
  std::optional<nlohmann::json> launchAtLogin;
};

// What the application lifecycle asks of the settings view, its guarded
// exit and the updater. Main thread only; nothing is thrown.
//
// The settings view's state is the implementation's own: the lifecycle and
// the other features read it, mostly one fact at a time, and only the
// settings screen changes it.
class SettingsFlows {
 public:
  virtual ~SettingsFlows() = default;

  // --- the settings state ---
  virtual const SettingsState& settingsState() const = 0;
  bool settingsOpen() const { return settingsState().settingsOpen; }
  // The settings session last opened.
  const std::string& settingsSessionID() const { return settingsState().settingsSessionID; }
  // The device-local preferences (appearance, overview cover, indicators).
  const LocalSettingsPreferences& localSettings() const { return settingsState().localSettings; }

  // The command line asked for the keychain self-test: runs it and answers
  // true (the launch then quits); false otherwise.
  virtual bool runKeychainSelfTestIfRequested(const std::vector<std::string>& arguments) = 0;
  virtual void openSettingsSection(std::string section) = 0;
  // The page's close: at once, without the exit guard.
  virtual void closeSettings() = 0;
  // The settings screen's own commands; null where it is not built.
  virtual SettingsCommandFlows* settingsCommands() = 0;
  // The guarded settings exit of a quit request: owes the termination reply.
  virtual void requestSettingsExit(bool quit, bool reserved) = 0;
  virtual void resetSettings() = 0;
  virtual void cancelSettingsExit() = 0;
  virtual void synchronizeDocumentModality() = 0;
  virtual void refreshLaunchAtLogin() = 0;
  virtual void closeTranscriptPreferences() = 0;
  // Before a publication reads the sections: applies what a section does
  // on its own when the session or the page's context moved (the
  // microphone section closes or empties itself), and moves
  // `snapshotsRevision` when that changed what they show, so the reading
  // that follows changes nothing.
  virtual void settleSections() = 0;
  virtual SettingsSnapshots snapshots() = 0;
  // A number that moves whenever `snapshots()` may answer differently (a
  // section changed, opened or closed, a command arrived), so that an
  // unchanged publication need not copy and compare the sections; none:
  // compare what `snapshots()` answers.
  virtual std::optional<std::uint64_t> snapshotsRevision() const = 0;
  // None when it cannot be made; `isRecording` postpones installing.
  virtual std::unique_ptr<AppUpdater> makeUpdater(std::function<bool()> isRecording) = 0;

 protected:
  // The state to change: the implementation's own.
  virtual SettingsState& ownSettingsState() = 0;
  // Flows that hand the settings on to another's (the build's wrapper
  // around the screen) answer with that one's state.
  static SettingsState& ownSettingsStateOf(SettingsFlows& flows) {
    return flows.ownSettingsState();
  }

 private:
  // Test support (SettingsStateForTesting.h) sets the state up directly.
  friend SettingsState& settingsStateForTesting(SettingsFlows& flows);
};

}  // namespace norvale
