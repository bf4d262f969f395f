#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace norvale {

enum class MainMenuCommand {
  settings,
  stopRecording,
  development,
  login,
  logout,
  pilotManagement,
  checkForUpdates,
  quit,
};

// One item of the application menu: the command, the action name the
// platform menu uses for it, its title, and its accelerator in GTK's
// notation (the primary modifier is Ctrl).
struct MainMenuItem {
  MainMenuCommand command;
  std::string_view action;  // "settings", "stop-recording", ...
  std::string_view title;
  std::optional<std::string_view> accelerator;
  bool operator==(const MainMenuItem&) const = default;
};

// The application menu in its final order: "設定…", "録音を停止", then
// "開発用接続情報…" in fixture mode or "ログイン…", "ログアウト", "試用者の管理…"
// otherwise, "アップデートを確認…" when an updater exists (never in fixture
// mode), and "終了". Pure.
std::vector<MainMenuItem> mainMenuItems(bool fixtureMode, bool hasUpdater);

// The command of an action name; none for a name no item has.
std::optional<MainMenuCommand> mainMenuCommand(std::string_view action);

}  // namespace norvale
