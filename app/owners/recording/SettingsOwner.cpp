/*
 * Wraps another `SettingsFlows`, `standIn_`, and forwards the calls to it, except where the
 * recording owner has a say. That owner's part comes in as the callbacks of `built_`: two calls go
 * to them alone, and opening a section asks one of them first.
 */
#include "app/owners/recording/SettingsOwner.h"

#include <utility>

namespace norvale {

SettingsOwner::SettingsOwner(std::shared_ptr<SettingsFlows> standIn, Built built)
    : standIn_(std::move(standIn)), built_(std::move(built)) {}

bool SettingsOwner::runKeychainSelfTestIfRequested(const std::vector<std::string>& arguments) {
  return standIn_->runKeychainSelfTestIfRequested(arguments);
}

void SettingsOwner::openSettingsSection(std::string section) {
  // This callback may be empty, which counts as no refusal. When it refuses, `standIn_` never
  // hears of the request.
  if (built_.refuseForTranscriptDraft && built_.refuseForTranscriptDraft()) return;
  standIn_->openSettingsSection(std::move(section));
}

void SettingsOwner::closeSettings() {
  standIn_->closeSettings();
}

void SettingsOwner::handleSettingsCommand(const std::string& action,
                                          const nlohmann::json& payload) {
  standIn_->handleSettingsCommand(action, payload);
}

void SettingsOwner::requestSettingsExit(bool quit, bool reserved) {
  standIn_->requestSettingsExit(quit, reserved);
}

void SettingsOwner::resetSettings() {
  standIn_->resetSettings();
}

void SettingsOwner::cancelSettingsExit() {
  standIn_->cancelSettingsExit();
}

void SettingsOwner::synchronizeDocumentModality() {
  // Called without a test, so `Built` has to carry this function, as it does
  // `closeTranscriptPreferences`.
  built_.synchronizeDocumentModality();
}

void SettingsOwner::refreshLaunchAtLogin() {
  standIn_->refreshLaunchAtLogin();
}

void SettingsOwner::closeTranscriptPreferences() {
  built_.closeTranscriptPreferences();
}

SettingsSnapshots SettingsOwner::snapshots() {
  return standIn_->snapshots();
}

std::unique_ptr<AppUpdater> SettingsOwner::makeUpdater(std::function<bool()> isRecording) {
  return standIn_->makeUpdater(std::move(isRecording));
}

}  // namespace norvale
