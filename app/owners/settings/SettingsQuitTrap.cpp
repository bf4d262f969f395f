/*
 * Turns a quit into a notice while a section of the open settings is loading or saving. It reads
 * the busy flags from the snapshots of the installed settings owner.
 */
#include "app/owners/settings/SettingsQuitTrap.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/AppDelegate.h"

namespace norvale {

namespace {

// A section without a snapshot, or one that has no "loading" member, counts as idle.
bool loading(const std::optional<nlohmann::json>& section) {
  return section && section->is_object() && section->value("loading", false) == true;
}

}  // namespace

SettingsQuitTrap::SettingsQuitTrap(WeakPtr<AppDelegate> delegate)
    : delegate_(std::move(delegate)) {}

std::optional<QuitQuestion> SettingsQuitTrap::quitQuestion() {
  AppDelegate* d = delegate_.get();
  if (!d || !d->settings().settingsOpen) return std::nullopt;
  const SettingsSnapshots sections = d->owners().settings->snapshots();
  if (!loading(sections.microphoneInput) && !loading(sections.preferences) &&
      !loading(sections.summary) && !loading(sections.profile) && !loading(sections.launchAtLogin))
    return std::nullopt;
  return QuitQuestion{
      "設定の読み込み・保存中です", "終わってから、もう一度終了してください。", {}, std::nullopt};
}

}  // namespace norvale
