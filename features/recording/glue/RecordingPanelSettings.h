#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "features/recording/glue/RecordingPanelSettingsReach.h"
#include "features/session/rules/DelegateRecords.h"

namespace norvale {

class RecordingEnvironment;
class AudioPanelHost;
class NativeAudioFlowCoordinator;
class SettingsMicrophoneInputCoordinator;
class SettingsPreferencesCoordinator;
struct AudioPlatform;

// The recording panel's own settings sections: its microphone picker and
// its transcript-language control, and the reload of the transcript's
// latest page while the panel shows the recording details.
//
// The picker is bound to the panel, flow, client, user, workspace, meeting,
// note load and panel presentation of the moment it was made, and acts only
// while all of them, and the shell's state, stay as they were; any change
// makes the next preparation replace it, and an unusable panel closes it.
// Picker revisions never go back from one picker to the next. The language
// control belongs to one session owner (client, session lifetime, user,
// workspace) and its requests are refused once that owner is no longer
// current, before and at sending.
//
// Owned by the recording owner, which it reads through
// RecordingPanelSettingsReach, held weakly (gone: no panel, no flow). Main
// thread only; every closure it hands out holds it, the environment, the
// panel, the flow and the client weakly. Its tasks end with it.
class RecordingPanelSettings {
 public:
  RecordingPanelSettings(RecordingEnvironment& environment, std::shared_ptr<AudioPlatform> platform,
                         WeakPtr<RecordingPanelSettingsReach> reach);
  ~RecordingPanelSettings();
  RecordingPanelSettings(const RecordingPanelSettings&) = delete;
  RecordingPanelSettings& operator=(const RecordingPanelSettings&) = delete;

  // Builds, keeps or closes the panel's microphone picker.
  void prepareAudioMicrophoneInput();
  // Forgets the picker's binding, closes the picker and clears the flow's
  // microphone block.
  void closeAudioMicrophoneInput();
  // Builds the language control for the current session owner, or reloads
  // the one it has.
  void prepareTranscriptPreferences();
  void closeTranscriptPreferences();
  // Reloads the transcript's latest page, later, while `panel` still shows
  // the same recording details of `flow`.
  void loadTranscriptTail(AudioPanelHost& panel,
                          const std::shared_ptr<NativeAudioFlowCoordinator>& flow);

  SettingsMicrophoneInputCoordinator* audioMicrophoneInput() const {
    return audioMicrophoneInput_.get();
  }
  const std::optional<std::string>& audioMicrophoneBinding() const {
    return audioMicrophoneBinding_;
  }
  std::int64_t audioMicrophoneRevision() const { return audioMicrophoneRevision_; }
  // The language control while the client is the environment's and its owner
  // is current; null otherwise.
  SettingsPreferencesCoordinator* currentTranscriptPreferences();
  // The panel's transcript-language block while the owner is current.
  std::optional<nlohmann::json> transcriptLanguageSnapshot();

 private:
  // The panel picker's host; reads this glue's binding.
  class PanelMicrophoneHost;

  bool ownerCurrent(const ActivityOwner& owner);
  // What the reach gives now; nothing once the recording owner is gone.
  AudioPanelHost* panelNow() const;
  std::uint64_t panelIdentityNow() const;
  std::shared_ptr<NativeAudioFlowCoordinator> flowNow() const;
  std::string flowIdentityNow() const;
  bool templateDetachedNow() const;

  RecordingEnvironment& environment_;
  const std::shared_ptr<AudioPlatform> platform_;
  const WeakPtr<RecordingPanelSettingsReach> reach_;
  std::shared_ptr<SettingsMicrophoneInputCoordinator> audioMicrophoneInput_;
  std::optional<std::string> audioMicrophoneBinding_;
  std::int64_t audioMicrophoneRevision_ = 0;
  std::shared_ptr<SettingsPreferencesCoordinator> transcriptPreferences_;
  std::optional<ActivityOwner> transcriptPreferencesOwner_;
  // Last: its tasks go first.
  TaskScope scope_;
  // Main thread only, so callbacks and tasks tie to it weakly with these;
  // last member.
  WeakPtrFactory<RecordingPanelSettings> weakFactory_{this};
};

}  // namespace norvale
