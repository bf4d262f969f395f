/*
 * Builds the application menu from one constant table and searches the same table to turn an
 * action name back into a command. The lookup takes no mode, so "login" resolves even in fixture
 * mode, where the built menu leaves that item out.
 */
#include "app/lifecycle/MainMenuModel.h"

#include <array>

namespace norvale {

namespace {

using C = MainMenuCommand;

constexpr std::array<MainMenuItem, 8> kItems = {{
    {C::settings, "settings", "設定…", "<Primary>comma"},
    {C::stopRecording, "stop-recording", "録音を停止", std::nullopt},
    {C::development, "development", "開発用接続情報…", std::nullopt},
    {C::login, "login", "ログイン…", "<Primary>l"},
    {C::logout, "logout", "ログアウト", std::nullopt},
    {C::pilotManagement, "pilot-management", "試用者の管理…", std::nullopt},
    {C::checkForUpdates, "check-for-updates", "アップデートを確認…", std::nullopt},
    {C::quit, "quit", "終了", "<Primary>q"},
}};

// The fallback to the last row keeps the returned reference valid for every argument, so a command
// added to the enum needs its own row here, or it comes out as `quit`.
const MainMenuItem& item(C command) {
  for (const MainMenuItem& candidate : kItems) {
    if (candidate.command == command) return candidate;
  }
  return kItems.back();
}

}  // namespace

std::vector<MainMenuItem> mainMenuItems(bool fixtureMode, bool hasUpdater) {
  std::vector<MainMenuItem> items{item(C::settings), item(C::stopRecording)};
  if (fixtureMode) {
    items.push_back(item(C::development));
  } else {
    items.push_back(item(C::login));
    items.push_back(item(C::logout));
    items.push_back(item(C::pilotManagement));
    // The fixture session never has an updater.
    if (hasUpdater) items.push_back(item(C::checkForUpdates));
  }
  // Added after both branches, so it stays last whatever the mode.
  items.push_back(item(C::quit));
  return items;
}

std::optional<MainMenuCommand> mainMenuCommand(std::string_view action) {
  for (const MainMenuItem& candidate : kItems) {
    if (candidate.action == action) return candidate.command;
  }
  return std::nullopt;
}

}  // namespace norvale
