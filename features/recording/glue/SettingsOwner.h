#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/settings/flows/SettingsFlows.h"

namespace norvale {

// The settings flows of this build: the settings screen, with what the
// recording owner provides of them (the document modality and the close of
// the recording panel's transcript-language control).
//
// Main thread only; holds the screen for the run and the recording owner's
// hooks as given.
class SettingsOwner final : public SettingsFlows {
 public:
  struct Built {
    std::function<void()> synchronizeDocumentModality;
    std::function<void()> closeTranscriptPreferences;
  };

  SettingsOwner(std::shared_ptr<SettingsFlows> screen, Built built);

  const SettingsState& settingsState() const override { return screen_->settingsState(); }
  bool runKeychainSelfTestIfRequested(const std::vector<std::string>& arguments) override;
  void openSettingsSection(std::string section) override;
  void closeSettings() override;
  SettingsCommandFlows* settingsCommands() override;
  void requestSettingsExit(bool quit, bool reserved) override;
  void resetSettings() override;
  void cancelSettingsExit() override;
  void synchronizeDocumentModality() override;
  void refreshLaunchAtLogin() override;
  void closeTranscriptPreferences() override;
  void settleSections() override;
  SettingsSnapshots snapshots() override;
  std::optional<std::uint64_t> snapshotsRevision() const override;
  std::unique_ptr<AppUpdater> makeUpdater(std::function<bool()> isRecording) override;

 private:
  // The screen's own state, changed by the screen alone.
  SettingsState& ownSettingsState() override { return ownSettingsStateOf(*screen_); }

  const std::shared_ptr<SettingsFlows> screen_;
  const Built built_;
};

}  // namespace norvale
