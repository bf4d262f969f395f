#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// The settings screen's microphone section, as the recording keeps it: the
// input devices under tokens the page chooses among, the user's choice
// stored (or handed to the recording in progress), closed with the screen.
// Page input (mode, token, revision) is untrusted. Main thread only; a call
// may end in the change callback it was made with, which may destroy it.
class SettingsMicrophoneSection {
 public:
  virtual ~SettingsMicrophoneSection() = default;

  virtual void refresh() = 0;
  // "DEFAULT", "DEVICE" or anything else for the automatic choice.
  virtual void selectMode(const std::string& mode, const std::optional<std::string>& token,
                          std::int64_t revision) = 0;
  virtual void selectDevice(const std::optional<std::string>& token, std::int64_t revision) = 0;
  virtual void close() = 0;
  // Brings the section up to date before it is read.
  virtual void settle() = 0;
  virtual nlohmann::json snapshot() = 0;
};

}  // namespace norvale
