#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/files/LaunchEnvironment.h"
#include "platform/preferences/UserDefaults.h"

namespace norvale {

// The preference store as one JSON object in one file. The file is read once,
// at construction, bounded (1 MiB) and strictly parsed; a missing file is an
// empty store, and a malformed, oversized or linked file is treated as empty
// with one log line (it is replaced by the next successful write). Every
// change rewrites the whole object through the crash-safe writer (mode 0600,
// parents created 0700); a failed write leaves memory as it was and answers
// false. The file is never read again, so another process's changes are not
// seen.
//
// Main thread; owns its in-memory copy.
class JSONFileUserDefaults final : public UserDefaults {
 public:
  static constexpr std::size_t fileLimit = 1024 * 1024;

  explicit JSONFileUserDefaults(std::filesystem::path file);

  // $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (HOME
  // absolute), then "jp.quorel.foundation/preferences.json"; none when
  // neither gives an absolute folder.
  static std::optional<std::filesystem::path> defaultPath(const LaunchEnvironment& environment);

  std::optional<nlohmann::json> value(std::string_view key) const override;
  bool setValue(std::string_view key, const nlohmann::json& value) override;
  bool removeValue(std::string_view key) override;
  std::uint64_t revision() const override { return revision_; }

  const std::filesystem::path& file() const { return file_; }

 private:
  bool write(const std::map<std::string, nlohmann::json, std::less<>>& values);

  std::filesystem::path file_;
  std::map<std::string, nlohmann::json, std::less<>> values_;
  std::uint64_t revision_ = 0;
};

}  // namespace norvale
