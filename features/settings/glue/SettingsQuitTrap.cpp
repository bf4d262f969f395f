/*
 * Answers a quit with a notice while settings are open and one of five sections reports that it is
 * loading; otherwise it raises no question.
 */
#include "features/settings/glue/SettingsQuitTrap.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "features/settings/flows/SettingsFlows.h"
#include "features/settings/glue/SettingsEnvironment.h"

namespace norvale {

namespace {

bool loading(const std::optional<nlohmann::json>& section) {
  // An absent section or flag counts as idle. The is_object() test comes first because value()
  // throws on anything else.
  return section && section->is_object() && section->value("loading", false) == true;
}

}  // namespace

SettingsQuitTrap::SettingsQuitTrap(std::unique_ptr<SettingsEnvironment> environment)
    : environment_(std::move(environment)) {}

// Defined here, where SettingsEnvironment is complete, as unique_ptr needs to delete it.
SettingsQuitTrap::~SettingsQuitTrap() = default;

std::optional<QuitQuestion> SettingsQuitTrap::quitQuestion() {
  SettingsEnvironment& d = *environment_;
  if (!d.settingsFlows().settingsOpen()) return std::nullopt;
  const SettingsSnapshots sections = d.settingsFlows().snapshots();
  if (!loading(sections.microphoneInput) && !loading(sections.preferences) &&
      !loading(sections.summary) && !loading(sections.profile) && !loading(sections.launchAtLogin))
    return std::nullopt;
  return QuitQuestion{
      "設定の読み込み・保存中です", "終わってから、もう一度終了してください。", {}, std::nullopt};
}

}  // namespace norvale
