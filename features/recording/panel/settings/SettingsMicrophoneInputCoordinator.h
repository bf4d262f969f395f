#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/check/WeakPtr.h"
#include "features/recording/devices/NativeMicrophoneDevice.h"
#include "features/recording/devices/NativeMicrophoneMode.h"
#include "features/recording/panel/rules/CapturePreferences.h"
#include "features/recording/panel/settings/SettingsMicrophoneHost.h"

namespace norvale {

// The microphone section shared by the settings screen and the recording
// panel: lists the input devices under random tokens (the page never sees a
// device UID), and stores the user's choice of the default input, one
// device or the automatic choice in the capture preferences, or hands it to
// a running recording that has to switch at once.
//
// A token is good only with the revision of the reading that made it and in
// the owner's context epoch of that reading; a changed epoch empties the
// section, and `canAct` turning false closes it for good. One refresh or
// selection runs at a time and nothing queues.
//
// Main thread only, synchronous; the only later work is a live switch, whose
// completion holds the coordinator weakly. It owns its host, which holds the
// owner's objects weakly. Every host call may call back into it, and may
// destroy it: it touches nothing of itself after a call that did. Page input (mode,
// token, revision) is untrusted; the device list is checked before use.
class SettingsMicrophoneInputCoordinator {
 public:
  using LiveCompletion = SettingsMicrophoneHost::LiveCompletion;

  static constexpr std::size_t maximumDevices = 256;
  static constexpr std::size_t maximumUIDBytes = 512;
  static constexpr std::size_t maximumLabelUnits = 256;

  // `initialRevision` is clamped to 0 ... 2^53 - 1; the catalogue belongs to
  // the context epoch read now.
  SettingsMicrophoneInputCoordinator(std::shared_ptr<SettingsMicrophoneHost> host,
                                     std::int64_t initialRevision);
  ~SettingsMicrophoneInputCoordinator();
  SettingsMicrophoneInputCoordinator(const SettingsMicrophoneInputCoordinator&) = delete;
  SettingsMicrophoneInputCoordinator& operator=(const SettingsMicrophoneInputCoordinator&) = delete;

  // The section before anything is loaded. A fresh object each time.
  static nlohmann::json empty();

  // Reads the device list anew under the next revision.
  void refresh();
  // Chooses `mode`; a token (required exactly for `device`) names a device
  // of the reading `revision`. Anything stale or malformed is ignored.
  void select(NativeMicrophoneMode mode, const std::optional<std::string>& token,
              std::int64_t revision);
  // The same with `device` when a token is given, the default input when not.
  void select(const std::optional<std::string>& token, std::int64_t revision);
  // Ends the coordinator for good; the host hears nothing more.
  void close();

  // `value()` while the coordinator may act for its generation, else the
  // empty section. Reading it may close or reset the coordinator.
  nlohmann::json snapshot();
  // Applies a pending close or reset now, so that every snapshot until the
  // next change reads the same (a slot built from it is kept while its
  // sources stand still).
  void settle();
  // True when the coordinator may act for `generation`: closes it when the
  // owner no longer wants it, resets it (and answers false) when the owner's
  // context epoch moved.
  bool current(std::int64_t generation);

  const nlohmann::json& value() const { return *value_; }
  std::int64_t generation() const { return generation_; }
  std::int64_t revision() const { return revision_; }
  bool closed() const { return closed_; }

 private:
  // (selection, selected token or null, message)
  using Selection = std::tuple<std::string, std::optional<std::string>, std::string>;

  bool holds(std::int64_t generation, std::int64_t epoch);
  Selection selection(const CapturePreferences& preferences) const;
  void updateSelection(const CapturePreferences& preferences);
  void resetValue(std::int64_t revision);
  // A copy for one call, so that a host call that destroys the coordinator
  // does not destroy the host under its own feet.
  std::shared_ptr<SettingsMicrophoneHost> host() const { return host_; }
  // Tells the host of a change; false when that destroyed this coordinator.
  bool changed();
  void liveCompleted(std::int64_t generation, std::int64_t epoch, std::int64_t revision,
                     const CapturePreferences& chosen, bool switched, const std::string& message);

  const std::shared_ptr<SettingsMicrophoneHost> host_;
  std::unique_ptr<nlohmann::json> value_;
  std::map<std::string, std::string> tokens_;
  std::int64_t revision_ = 0;
  std::int64_t generation_ = 0;
  bool closed_ = false;
  bool operating_ = false;
  std::int64_t catalogEpoch_ = 0;
  // Callbacks that may outlive it check these; last member.
  WeakPtrFactory<SettingsMicrophoneInputCoordinator> weak_{this};
};

}  // namespace norvale
