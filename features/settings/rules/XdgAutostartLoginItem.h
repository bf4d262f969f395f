#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/settings/rules/LoginItemState.h"

namespace norvale {

// The application's launch at login as a freedesktop autostart entry: the
// installed "jp.quorel.foundation.desktop" copied into the user's autostart
// folder. Only a packaged installation whose installed entry names the
// program that runs can be registered; anything else is unavailable.
//
// Synchronous file work (a few small files); any thread. change() throws
// files::FileError or std::runtime_error.
class XdgAutostartLoginItem {
 public:
  static constexpr char entryName[] = "jp.quorel.foundation.desktop";

  struct Places {
    std::filesystem::path autostartFolder;           // $XDG_CONFIG_HOME/autostart
    std::vector<std::filesystem::path> dataFolders;  // $XDG_DATA_HOME, then $XDG_DATA_DIRS
    std::filesystem::path runningProgram;            // /proc/self/exe, resolved
    bool packaged = false;                           // a release installation
  };

  explicit XdgAutostartLoginItem(Places places);

  // The places of this process from its environment.
  static Places placesFrom(const std::optional<std::string>& home,
                           const std::optional<std::string>& configHome,
                           const std::optional<std::string>& dataHome,
                           const std::optional<std::string>& dataDirs,
                           std::filesystem::path runningProgram, bool packaged);

  // The value of `key` in the [Desktop Entry] group of `text`; none when absent.
  static std::optional<std::string> entryValue(std::string_view text, std::string_view key);

  const std::filesystem::path& autostartFolder() const { return places_.autostartFolder; }

  LoginItemState status() const;
  // Registers (writes the entry) or unregisters (removes it).
  void change(bool enabled) const;

 private:
  std::optional<std::filesystem::path> installedEntry() const;
  bool namesRunningProgram(const std::string& text) const;

  Places places_;
};

}  // namespace norvale
