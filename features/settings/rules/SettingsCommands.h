#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/meetings/activity/MeetingActivityNotificationPreferences.h"
#include "features/settings/rules/LocalAppearance.h"
#include "features/settings/rules/SettingsProfileFields.h"

namespace norvale {

// The payloads of the open settings' commands, each read whole by its
// `read` (the rule the bridge admits it by). Plain values; any thread.

// {"mode", "token", "revision"}: "DEFAULT" or "AUTO" with a null token, or
// "DEVICE" with the device's token; the revision of the list it was chosen
// from.
struct MicrophoneSelectionPayload {
  std::string mode;
  std::optional<std::string> token;
  std::int64_t revision = 0;

  static std::optional<MicrophoneSelectionPayload> read(const nlohmann::json& payload);
};

// {"token", "revision"}: a device's token, or null for the default.
struct MicrophoneDevicePayload {
  std::optional<std::string> token;
  std::int64_t revision = 0;

  static std::optional<MicrophoneDevicePayload> read(const nlohmann::json& payload);
};

// {"indicator", "reposition", "pauseMedia"}: the recording's device-local
// switches.
struct RecordingPreferencesPayload {
  bool indicator = false;
  bool reposition = false;
  bool pauseMedia = false;

  static std::optional<RecordingPreferencesPayload> read(const nlohmann::json& payload);
};

// {"theme": "SYSTEM", "LIGHT" or "DARK"}.
struct AppearancePayload {
  LocalAppearance theme = LocalAppearance::system;

  static std::optional<AppearancePayload> read(const nlohmann::json& payload);
};

// {"modelId"}: the summary model chosen; not empty, at most 200 scalars.
struct SummaryPreferencePayload {
  std::string modelId;

  static std::optional<SummaryPreferencePayload> read(const nlohmann::json& payload);
};

// The profile fields to save; the name may not be empty.
struct ProfilePayload {
  SettingsProfileFields fields;

  static std::optional<ProfilePayload> read(const nlohmann::json& payload);
};

// {"enabled", "disabledKinds"}: the meeting offers' preferences.
struct MeetingActivityNotificationsPayload {
  MeetingActivityNotificationPreferences preferences;

  static std::optional<MeetingActivityNotificationsPayload> read(const nlohmann::json& payload);
};

// {"asrLanguage", "summaryLanguage", "personalGlossary"}: the user's own AI
// preferences, at most 30 terms kept as sent (shellGlossary judged them).
struct AiPreferencesPayload {
  std::string asrLanguage;
  std::string summaryLanguage;
  std::vector<std::string> personalGlossary;

  static std::optional<AiPreferencesPayload> read(const nlohmann::json& payload);
};

// {"entries"}: the workspace's terms, at most 50, kept as sent.
struct WorkspaceGlossaryPayload {
  std::vector<std::string> entries;

  static std::optional<WorkspaceGlossaryPayload> read(const nlohmann::json& payload);
};

// {"dirty", "busy"}: the settings page's report of its unsaved draft.
struct SettingsDraftStatePayload {
  bool dirty = false;
  bool busy = false;

  static std::optional<SettingsDraftStatePayload> read(const nlohmann::json& payload);
};

}  // namespace norvale
