/*
 * Reads and writes one JSON text record per device scope and workspace, under a key hashed from
 * both. Reading passes through key, size, parse and shape checks, extracts sources and policy, and
 * then lets the record's schema version decide on the microphone part. A read that fails ends in
 * one of three results: unconfigured preferences, default ones with a distrusted microphone, or
 * the readable sources and policy with a distrusted microphone. Saving writes schema version 3 and
 * finishes by running the same read path over what it stored.
 */
#include "features/recording/panel/rules/CapturePreferencesStore.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/session/rules/NativeSessionClient.h"
#include "platform/preferences/UserDefaults.h"

namespace norvale {
namespace {

// Counted in bytes of the stored text, whitespace included. It is checked before parsing, handed
// to the parser, and checked again before writing, so save does not store a record that value
// would refuse for its size.
constexpr std::size_t kRecordLimit = 4096;
constexpr std::size_t kVersionOneLimit = 1024;

// Result for a record that yields no usable sources and policy. The cleared flag also makes save
// refuse this value as it stands.
CapturePreferences damaged() {
  CapturePreferences value;
  value.microphonePreferenceValid = false;
  return value;
}

// Equal counts plus each name present means the same set of keys, because JSON object keys are
// unique and the lists passed here hold no repeats. One extra key therefore rejects the record.
bool hasExactly(const nlohmann::json& object, std::initializer_list<const char*> keys) {
  if (object.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

// The stored record's value, or nothing for the fallback (keep sources and
// policy, distrust the microphone part).
std::optional<CapturePreferences> versioned(const nlohmann::json& record, std::size_t bytes,
                                            const std::optional<CapturePreferences>& payload,
                                            bool& unconfigured) {
  const auto found = record.find("schemaVersion");
  // A boolean is not a number to nlohmann::json, so true does not pass as version 1. Read as a
  // double, 1 and 1.0 are the same version, while 1.5 matches none.
  if (found == record.end() || !found->is_number()) return std::nullopt;
  const double version = found->get<double>();
  if (version == 1) {
    if (hasExactly(record, {"schemaVersion", "sources", "policy"}) && bytes <= kVersionOneLimit &&
        payload) {
      return payload;
    }
    // A version 1 record that fails these checks does not keep its sources and policy: the flag
    // makes the caller return unconfigured preferences instead of the fallback.
    unconfigured = true;
    return std::nullopt;
  }
  if (version == 2) {
    if (!payload || !hasExactly(record, {"schemaVersion", "sources", "policy", "microphoneUID"})) {
      return std::nullopt;
    }
    // The const operator[] requires the key to exist, which hasExactly has just established.
    const nlohmann::json& uid = record["microphoneUID"];
    if (uid.is_null()) return payload->selectingMicrophone("DEFAULT", std::nullopt);
    if (uid.is_string() &&
        CapturePreferences::validMicrophoneUID(uid.get_ref<const std::string&>())) {
      return payload->selectingMicrophone("DEVICE", uid.get<std::string>());
    }
    return std::nullopt;
  }
  if (version == 3) {
    if (!payload || !hasExactly(record, {"schemaVersion", "sources", "policy", "microphoneMode",
                                         "microphoneUID"})) {
      return std::nullopt;
    }
    const nlohmann::json& mode = record["microphoneMode"];
    const nlohmann::json& uid = record["microphoneUID"];
    // Comparing with a string literal is false for JSON that is not a string, so a null or numeric
    // mode falls through to the refusal at the end.
    if (mode == "DEFAULT" || mode == "AUTO") {
      if (!uid.is_null()) return std::nullopt;
      return payload->selectingMicrophone(mode.get<std::string>(), std::nullopt);
    }
    if (mode == "DEVICE" && uid.is_string() &&
        CapturePreferences::validMicrophoneUID(uid.get_ref<const std::string&>())) {
      return payload->selectingMicrophone("DEVICE", uid.get<std::string>());
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

CapturePreferencesStore::CapturePreferencesStore(UserDefaults& defaults) : defaults_(defaults) {}

// Splits the scope at its single bar, then hashes origin, device and workspace joined by bars.
// UUIDs are lowercased, so their case does not change the key, whereas an origin in another form
// is refused rather than corrected.
std::optional<std::string> CapturePreferencesStore::key(std::string_view deviceScope,
                                                        std::string_view workspace) {
  const std::size_t bar = deviceScope.find('|');
  if (bar == std::string_view::npos || deviceScope.find('|', bar + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view origin = deviceScope.substr(0, bar);
  const std::optional<crypto::UUID> device = crypto::UUID::parse(deviceScope.substr(bar + 1));
  const std::optional<crypto::UUID> space = crypto::UUID::parse(workspace);
  if (!device || !space) return std::nullopt;
  try {
    // The scope must already be in normalised form, so one scope has one key.
    if (NativeSessionClient::normalizedOrigin(origin) != origin) return std::nullopt;
  } catch (const std::exception&) {
    // An origin the normaliser throws on has no key either, so callers get an empty result and not
    // an exception.
    return std::nullopt;
  }
  const std::string scope =
      std::string(origin) + "|" + device->lowercaseString() + "|" + space->lowercaseString();
  return "QuorelCapturePreferences.v1." + crypto::sha256Hex(scope);
}

CapturePreferences CapturePreferencesStore::recordingValue(std::string_view deviceScope,
                                                           std::string_view workspace) const {
  return value(deviceScope, workspace)
      .addingSources({AudioSource::microphone, AudioSource::system});
}

CapturePreferences CapturePreferencesStore::value(std::string_view deviceScope,
                                                  std::string_view workspace) const {
  const std::optional<std::string> storageKey = key(deviceScope, workspace);
  if (!storageKey) return CapturePreferences::unconfigured();
  const std::optional<nlohmann::json> stored = defaults_.value(*storageKey);
  if (!stored) return CapturePreferences::unconfigured();
  if (!stored->is_string()) return damaged();
  const std::string& data = stored->get_ref<const std::string&>();
  if (data.size() > kRecordLimit) return damaged();
  nlohmann::json record;
  try {
    record = StrictJSON::parse(std::string_view(data), kRecordLimit);
  } catch (const std::exception&) {
    return damaged();
  }
  if (!record.is_object()) return damaged();

  // Missing members become explicit nulls for fromPayload. The contains test matters because
  // operator[] on this non-const record would insert a null member and change the count that
  // hasExactly compares later.
  const nlohmann::json sourcesAndPolicy = {
      {"sources", record.contains("sources") ? record["sources"] : nlohmann::json(nullptr)},
      {"policy", record.contains("policy") ? record["policy"] : nlohmann::json(nullptr)}};
  const std::optional<CapturePreferences> payload =
      CapturePreferences::fromPayload(sourcesAndPolicy);
  bool unconfigured = false;
  if (std::optional<CapturePreferences> read =
          versioned(record, data.size(), payload, unconfigured)) {
    return *read;
  }
  if (unconfigured) return CapturePreferences::unconfigured();
  if (!payload) return damaged();
  // Sources and policy survive an unreadable microphone part or an unknown version. A version 4
  // record with SYSTEM and RETAIN keeps both and loses only the trust in its microphone.
  CapturePreferences fallback = *payload;
  fallback.microphonePreferenceValid = false;
  return fallback;
}

bool CapturePreferencesStore::save(const CapturePreferences& preferences,
                                   std::string_view deviceScope, std::string_view workspace) {
  const std::optional<std::string> storageKey = key(deviceScope, workspace);
  if (!storageKey || !preferences.microphonePreferenceValid) return false;
  // Preferences whose own payload cannot be read back, such as an empty source list, are refused
  // before anything is written.
  if (!CapturePreferences::fromPayload(preferences.payload())) return false;
  nlohmann::json record = preferences.payload();
  record["schemaVersion"] = 3;
  record["microphoneMode"] = preferences.microphoneMode;
  record["microphoneUID"] = preferences.microphoneUID ? nlohmann::json(*preferences.microphoneUID)
                                                      : nlohmann::json(nullptr);
  std::string data;
  try {
    data = canonicalJSONData(record);
  } catch (const std::exception&) {
    return false;
  }
  if (data.size() > kRecordLimit) return false;
  const std::optional<nlohmann::json> before = defaults_.value(*storageKey);
  // An identical record skips the write, so saving unchanged preferences succeeds without touching
  // the storage.
  if (!(before && *before == data) && !defaults_.setValue(*storageKey, data)) return false;
  const std::optional<nlohmann::json> back = defaults_.value(*storageKey);
  if (!back || *back != data) return false;
  // Matching text is not enough: the decoded value must equal the one given, which also catches a
  // mode and UID pair that the version 3 reader rejects. The text is already stored by now, so a
  // false here does not undo it.
  return value(deviceScope, workspace) == preferences;
}

}  // namespace norvale
