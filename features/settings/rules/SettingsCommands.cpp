/*
 * Turns the JSON sent with a settings command into a typed payload, or into nothing when a part of
 * it is off shape. Most readers check the key set first, then the values, and build the struct
 * last, so a caller gets a whole payload or none. That order carries weight: the unchecked
 * dereferences of member and stringAt results are valid only after the checks before them. The
 * profile and meeting-notification readers leave the checking to the type they wrap. No state is
 * kept between calls.
 */
#include "features/settings/rules/SettingsCommands.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/settings/rules/ShellGlossary.h"

namespace norvale {

namespace {

using json = nlohmann::json;

std::optional<std::int64_t> revisionOf(const json& payload) {
  return integer(member(payload, "revision"), 0, kMaxSafeInteger);
}

// An empty result means the value is not a boolean, which differs from a value of false: {"busy":
// false} gives an engaged optional holding false. Callers therefore test the optional before they
// read it.
std::optional<bool> flag(const json& payload, std::string_view key) {
  const json* value = member(payload, key);
  if (!BridgeValues::boolean(value)) return std::nullopt;
  return value->get<bool>();
}

}  // namespace

std::optional<MicrophoneSelectionPayload> MicrophoneSelectionPayload::read(const json& payload) {
  // The exact key set is settled first because token is dereferenced below without a null check.
  if (!keys(payload, {"mode", "token", "revision"})) return std::nullopt;
  const std::optional<std::int64_t> revision = revisionOf(payload);
  const std::string* mode = stringAt(payload, "mode");
  const json* token = member(payload, "token");
  if (!revision || mode == nullptr) return std::nullopt;
  if (*mode == "DEVICE") {
    if (!BridgeValues::uuid(token)) return std::nullopt;
    return MicrophoneSelectionPayload{*mode, token->get<std::string>(), *revision};
  }
  // These modes name no device and must say so with an explicit null. {"mode": "AUTO"} with a
  // well-formed token is refused as a whole; the token is not silently dropped.
  if (!oneOf(*mode, {"DEFAULT", "AUTO"}) || !token->is_null()) return std::nullopt;
  return MicrophoneSelectionPayload{*mode, std::nullopt, *revision};
}

std::optional<MicrophoneDevicePayload> MicrophoneDevicePayload::read(const json& payload) {
  if (!keys(payload, {"token", "revision"})) return std::nullopt;
  const std::optional<std::int64_t> revision = revisionOf(payload);
  const json* token = member(payload, "token");
  // Null is a valid choice here, so the uuid check applies only to a token that is not null.
  if (!revision || (!token->is_null() && !BridgeValues::uuid(token))) return std::nullopt;
  return MicrophoneDevicePayload{
      token->is_null() ? std::nullopt : std::optional<std::string>(token->get<std::string>()),
      *revision};
}

std::optional<RecordingPreferencesPayload> RecordingPreferencesPayload::read(const json& payload) {
  if (!keys(payload, {"indicator", "reposition", "pauseMedia"})) return std::nullopt;
  const std::optional<bool> indicator = flag(payload, "indicator");
  const std::optional<bool> reposition = flag(payload, "reposition");
  const std::optional<bool> pauseMedia = flag(payload, "pauseMedia");
  if (!indicator || !reposition || !pauseMedia) return std::nullopt;
  return RecordingPreferencesPayload{*indicator, *reposition, *pauseMedia};
}

std::optional<AppearancePayload> AppearancePayload::read(const json& payload) {
  // A wrong key set, a theme that is not a string and an unknown theme name all end as an empty
  // appearance, so one test below covers the three.
  const std::string* theme = keys(payload, {"theme"}) ? stringAt(payload, "theme") : nullptr;
  const std::optional<LocalAppearance> appearance =
      theme != nullptr ? localAppearance(*theme) : std::nullopt;
  if (!appearance) return std::nullopt;
  return AppearancePayload{*appearance};
}

std::optional<SummaryPreferencePayload> SummaryPreferencePayload::read(const json& payload) {
  if (!keys(payload, {"modelId"}) || !BridgeValues::text(member(payload, "modelId"), 200, true))
    return std::nullopt;
  // The text check above has accepted this value, which is why stringAt is dereferenced directly.
  const std::string& model = *stringAt(payload, "modelId");
  if (model.empty()) return std::nullopt;
  return SummaryPreferencePayload{model};
}

std::optional<ProfilePayload> ProfilePayload::read(const json& payload) {
  // A save from the page must carry a name. The profile coordinator reads service replies through
  // the same make with EmptyName::allowed.
  std::optional<SettingsProfileFields> fields =
      SettingsProfileFields::make(payload, SettingsProfileFields::EmptyName::refused);
  if (!fields) return std::nullopt;
  return ProfilePayload{std::move(*fields)};
}

std::optional<MeetingActivityNotificationsPayload> MeetingActivityNotificationsPayload::read(
    const json& payload) {
  std::optional<MeetingActivityNotificationPreferences> preferences =
      MeetingActivityNotificationPreferences::payload(payload);
  if (!preferences) return std::nullopt;
  return MeetingActivityNotificationsPayload{std::move(*preferences)};
}

std::optional<AiPreferencesPayload> AiPreferencesPayload::read(const json& payload) {
  // The key check must stay first: the || chain stops there when personalGlossary is absent,
  // before its member pointer is dereferenced. Once the chain has passed, the conversions below
  // need no checks of their own.
  if (!keys(payload, {"asrLanguage", "summaryLanguage", "personalGlossary"}) ||
      !oneOf(member(payload, "asrLanguage"), {"ja", "en", "multi"}) ||
      !oneOf(member(payload, "summaryLanguage"), {"ja", "en", "auto"}) ||
      !shellGlossary(*member(payload, "personalGlossary"), 30))
    return std::nullopt;
  return AiPreferencesPayload{*stringAt(payload, "asrLanguage"),
                              *stringAt(payload, "summaryLanguage"),
                              member(payload, "personalGlossary")->get<std::vector<std::string>>()};
}

std::optional<WorkspaceGlossaryPayload> WorkspaceGlossaryPayload::read(const json& payload) {
  // An empty array passes and clears the list; only a missing or unacceptable one is refused.
  if (!keys(payload, {"entries"}) || !shellGlossary(*member(payload, "entries"), 50))
    return std::nullopt;
  return WorkspaceGlossaryPayload{member(payload, "entries")->get<std::vector<std::string>>()};
}

std::optional<SettingsDraftStatePayload> SettingsDraftStatePayload::read(const json& payload) {
  if (!keys(payload, {"dirty", "busy"})) return std::nullopt;
  const std::optional<bool> dirty = flag(payload, "dirty");
  const std::optional<bool> busy = flag(payload, "busy");
  if (!dirty || !busy) return std::nullopt;
  return SettingsDraftStatePayload{*dirty, *busy};
}

}  // namespace norvale
