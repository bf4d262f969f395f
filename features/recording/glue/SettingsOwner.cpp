/*
 * Passes settings calls on to the shared settings screen, except two that go to hooks given at
 * construction: the document modality and the close of the transcript preferences. It keeps no
 * settings state of its own, so what callers read and change is the screen's.
 */
#include "features/recording/glue/SettingsOwner.h"

#include <utility>

namespace norvale {

// The screen must not be null, since the forwarding methods dereference it without a check.
SettingsOwner::SettingsOwner(std::shared_ptr<SettingsFlows> screen, Built built)
    : screen_(std::move(screen)), built_(std::move(built)) {}

bool SettingsOwner::runKeychainSelfTestIfRequested(const std::vector<std::string>& arguments) {
  return screen_->runKeychainSelfTestIfRequested(arguments);
}

void SettingsOwner::openSettingsSection(std::string section) {
  screen_->openSettingsSection(std::move(section));
}

void SettingsOwner::closeSettings() {
  screen_->closeSettings();
}

SettingsCommandFlows* SettingsOwner::settingsCommands() {
  return screen_->settingsCommands();
}

void SettingsOwner::requestSettingsExit(bool quit, bool reserved) {
  screen_->requestSettingsExit(quit, reserved);
}

void SettingsOwner::resetSettings() {
  screen_->resetSettings();
}

void SettingsOwner::cancelSettingsExit() {
  screen_->cancelSettingsExit();
}

// Goes to the recording owner's hook, not to the screen. The hook must be set: calling an empty
// std::function throws std::bad_function_call.
void SettingsOwner::synchronizeDocumentModality() {
  built_.synchronizeDocumentModality();
}

void SettingsOwner::refreshLaunchAtLogin() {
  screen_->refreshLaunchAtLogin();
}

void SettingsOwner::closeTranscriptPreferences() {
  built_.closeTranscriptPreferences();
}

void SettingsOwner::settleSections() {
  screen_->settleSections();
}

SettingsSnapshots SettingsOwner::snapshots() {
  return screen_->snapshots();
}

std::optional<std::uint64_t> SettingsOwner::snapshotsRevision() const {
  return screen_->snapshotsRevision();
}

std::unique_ptr<AppUpdater> SettingsOwner::makeUpdater(std::function<bool()> isRecording) {
  return screen_->makeUpdater(std::move(isRecording));
}

}  // namespace norvale
