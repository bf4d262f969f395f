#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "features/settings/rules/SettingsAudioPermissionsHost.h"

namespace norvale {

// The settings screen's audio permissions section: reads the microphone
// authorisation when the page asks ("checked", "microphone"); the permission
// for other applications' sound cannot be read ahead and always shows as
// checked when a recording starts.
//
// Everything is synchronous on the main thread. It owns its host, whose
// calls may call back into the coordinator: one check at a time. Any inconsistency
// around the read (`canAct` false, the shell's context epoch moved) closes
// the coordinator rather than publish a value of another settings screen.
class SettingsAudioPermissionsCoordinator {
 public:
  explicit SettingsAudioPermissionsCoordinator(std::unique_ptr<SettingsAudioPermissionsHost> host);
  ~SettingsAudioPermissionsCoordinator();
  SettingsAudioPermissionsCoordinator(const SettingsAudioPermissionsCoordinator&) = delete;
  SettingsAudioPermissionsCoordinator& operator=(const SettingsAudioPermissionsCoordinator&) =
      delete;

  // {"checked": false, "microphone": "UNKNOWN", "systemAudio": "CHECK_ON_START"}.
  static nlohmann::json empty();

  void check();
  // The section while the coordinator may act; `empty()` otherwise (and a
  // read that finds `canAct` false closes it).
  nlohmann::json snapshot();
  // Ends the coordinator for good; the host hears of no more changes.
  void close();

  bool closed() const { return closed_; }

 private:
  const std::unique_ptr<SettingsAudioPermissionsHost> host_;
  std::unique_ptr<nlohmann::json> value_;
  bool closed_ = false;
  bool reading_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace norvale
