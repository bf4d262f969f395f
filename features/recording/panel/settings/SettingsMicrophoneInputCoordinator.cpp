/*
 * Keeps the microphone section's JSON value. refresh() lists the devices under random tokens;
 * select() turns a token back into a UID and hands the choice to a running recording or saves it.
 * A live switch ends later in liveCompleted(), which stores the choice only if the switch worked.
 * Host calls may re-enter or destroy this object, so operations note a generation and an epoch,
 * recheck both with holds(), and test a weak pointer before using members again. A refresh must
 * have finished before select() acts, and operating_ keeps the two from overlapping.
 */
#include "features/recording/panel/settings/SettingsMicrophoneInputCoordinator.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "base/crypto/UUID.h"
#include "base/text/UnicodeText.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Revisions travel as JSON numbers, and up to this value a reader that uses doubles keeps every
// integer exact.
constexpr std::int64_t kMaxRevision = 9007199254740991;  // 2^53 - 1

constexpr char kNoDevices[] = "使用できるマイクが見つかりません。接続して一覧を更新してください。";
constexpr char kListFailed[] = "マイク一覧を取得できませんでした。もう一度更新してください。";
constexpr char kLiveLost[] =
    "マイク音声を収録できません。接続を確認し、マイクを選び直してください。";
constexpr char kPreferenceInvalid[] = "マイクの設定を確認できませんでした。選び直してください。";
constexpr char kStoredMissing[] =
    "選択したマイクが見つかりません。接続を確認するか、別のマイクを選んでください。";
constexpr char kSwitching[] = "マイクを切り替えています…";
constexpr char kSavedForNextRecording[] = "保存しました。次の録音から適用します。";
constexpr char kSaveFailed[] = "マイクの設定を保存できませんでした。もう一度お試しください。";
constexpr char kResolveFailed[] =
    "マイクを確認できませんでした。一覧を更新して選び直してください。";
constexpr char kSwitchedNotStored[] =
    "マイクは切り替わりましたが、次回の録音用に設定を保存できませんでした。";

// Refuses the ASCII control characters and DEL; the range from 0x80 up passes.
bool controlFree(std::u32string_view scalars) {
  return std::none_of(scalars.begin(), scalars.end(),
                      [](char32_t c) { return c < 0x20 || c == 0x7F; });
}

// The limit is in bytes of the stored string, unlike the label limit, which counts UTF-16 units.
bool validUID(const std::string& uid) {
  if (uid.empty() || uid.size() > SettingsMicrophoneInputCoordinator::maximumUIDBytes) return false;
  std::optional<std::u32string> scalars = unicodeScalars(uid);
  return scalars && controlFree(*scalars);
}

bool validLabel(const std::string& label) {
  std::optional<std::u32string> scalars = unicodeScalars(label);
  if (!scalars || scalars->empty() || !controlFree(*scalars)) return false;
  std::size_t units = 0;
  // A scalar above 0xFFFF takes a surrogate pair in UTF-16, so one Latin letter and one such emoji
  // count as 3 units.
  for (char32_t c : *scalars) units += c > 0xFFFF ? 2 : 1;
  return units <= SettingsMicrophoneInputCoordinator::maximumLabelUnits;
}

// One bad UID, bad label or repeated UID rejects the whole list, not just that device. An empty
// list is usable and gets its own message later.
bool usable(const std::vector<NativeMicrophoneDevice>& devices) {
  if (devices.size() > SettingsMicrophoneInputCoordinator::maximumDevices) return false;
  std::set<std::string> seen;
  for (const NativeMicrophoneDevice& device : devices) {
    if (!validUID(device.route.uid) || !validLabel(device.label)) return false;
    if (!seen.insert(device.route.uid).second) return false;
  }
  return true;
}

json tokenOrNull(const std::optional<std::string>& token) {
  return token ? json(*token) : json(nullptr);
}

}  // namespace

// The host must not be null, since its epoch is read here. A negative initial revision becomes 0.
// The value itself still shows revision 0 until the first refresh: starting from 5, that refresh
// publishes 6.
SettingsMicrophoneInputCoordinator::SettingsMicrophoneInputCoordinator(
    std::shared_ptr<SettingsMicrophoneHost> host, std::int64_t initialRevision)
    : host_(std::move(host)),
      value_(std::make_unique<json>(empty())),
      revision_(std::clamp<std::int64_t>(initialRevision, 0, kMaxRevision)),
      catalogEpoch_(host_->contextEpoch()) {}

SettingsMicrophoneInputCoordinator::~SettingsMicrophoneInputCoordinator() = default;

json SettingsMicrophoneInputCoordinator::empty() {
  return {{"loaded", false},        {"loading", false},         {"revision", 0},
          {"selection", "DEFAULT"}, {"selectedToken", nullptr}, {"devices", json::array()},
          {"message", ""}};
}

// Not a plain query: it also closes the section or resets it when the host says so. After an epoch
// change it answers false once, and a later call with the new generation can pass.
bool SettingsMicrophoneInputCoordinator::current(std::int64_t generation) {
  if (closed_ || generation != generation_) return false;
  WeakPtr<SettingsMicrophoneInputCoordinator> alive = weak_.weakPtr();
  if (!host()->canAct()) {
    // canAct() may have destroyed this object, so close() runs only if it is still there.
    if (alive) close();
    return false;
  }
  if (!alive) return false;
  const std::int64_t epoch = host()->contextEpoch();
  if (!alive) return false;
  if (epoch != catalogEpoch_) {
    // The page's context moved: the tokens it may hold mean nothing now.
    catalogEpoch_ = epoch;
    // The raised generation makes an operation still in progress fail its next check, so it cannot
    // write results for the old context.
    generation_ += 1;
    tokens_.clear();
    resetValue(revision_);
    return false;
  }
  return true;
}

// True only if the generation and the epoch noted at the start still stand. The second current()
// call is needed because reading the epoch is itself a host call that may change or close the
// section.
bool SettingsMicrophoneInputCoordinator::holds(std::int64_t generation, std::int64_t epoch) {
  WeakPtr<SettingsMicrophoneInputCoordinator> alive = weak_.weakPtr();
  if (!current(generation)) return false;
  const std::int64_t now = host()->contextEpoch();
  if (!alive || now != epoch) return false;
  return current(generation);
}

// The fallback is built without reading members, because the check may have destroyed this object.
// It shows revision 0, even right after a reset that kept the real revision.
json SettingsMicrophoneInputCoordinator::snapshot() {
  if (current(generation_)) return *value_;
  return empty();
}

// Called for the side effects of the check: a due close or reset is applied and the answer
// dropped.
void SettingsMicrophoneInputCoordinator::settle() {
  current(generation_);
}

// Puts the given revision back over the 0 from empty(), so numbering continues after a reset.
void SettingsMicrophoneInputCoordinator::resetValue(std::int64_t revision) {
  *value_ = empty();
  (*value_)["revision"] = revision;
}

// False means the notified host destroyed this object, and the caller must return without touching
// a member. A closed section notifies nobody and returns true.
bool SettingsMicrophoneInputCoordinator::changed() {
  if (closed_) return true;
  WeakPtr<SettingsMicrophoneInputCoordinator> alive = weak_.weakPtr();
  host()->microphoneSectionChanged();
  return static_cast<bool>(alive);
}

// The order of the checks is the priority: a lost live microphone hides everything else, and an
// invalid preference is reported before its mode or UID is looked at.
SettingsMicrophoneInputCoordinator::Selection SettingsMicrophoneInputCoordinator::selection(
    const CapturePreferences& preferences) const {
  if (!closed_ && host()->needsLiveMicrophoneSelection())
    return {"UNAVAILABLE", std::nullopt, kLiveLost};
  if (!preferences.microphonePreferenceValid)
    return {"UNAVAILABLE", std::nullopt, kPreferenceInvalid};
  if (preferences.microphoneMode == rawValue(NativeMicrophoneMode::automatic))
    return {"AUTO", std::nullopt, ""};
  if (!preferences.microphoneUID) return {"DEFAULT", std::nullopt, ""};
  // Finds the stored UID among the tokens of the latest list, so tokens_ must be filled before
  // this is called. With UID A stored and A listed, the result is DEVICE with A's token; with A
  // unplugged, it is UNAVAILABLE.
  for (const auto& [token, uid] : tokens_)
    if (uid == *preferences.microphoneUID) return {"DEVICE", token, ""};
  return {"UNAVAILABLE", std::nullopt, kStoredMissing};
}

// Leaves the message alone, since callers set one that reports their own outcome.
void SettingsMicrophoneInputCoordinator::updateSelection(const CapturePreferences& preferences) {
  auto [chosen, token, message] = selection(preferences);
  (*value_)["selection"] = chosen;
  (*value_)["selectedToken"] = tokenOrNull(token);
}

void SettingsMicrophoneInputCoordinator::refresh() {
  WeakPtr<SettingsMicrophoneInputCoordinator> alive = weak_.weakPtr();
  current(generation_);  // applies a pending close or reset
  if (!alive || operating_) return;
  const std::int64_t g = generation_;
  if (!current(g)) return;
  const json* loading = &(*value_)["loading"];
  // A live switch leaves loading set after operating_ is cleared, so this keeps a refresh from
  // replacing the tokens before the recording answers.
  if (loading->is_boolean() && loading->get<bool>()) return;
  // At the largest revision the refresh stops, as one more step would leave the exact range.
  if (revision_ > kMaxRevision - 1) return;
  const std::int64_t epoch = host()->contextEpoch();
  if (!alive || !holds(g, epoch)) return;

  operating_ = true;
  // Revision and tokens change before the list is read, so a choice made on the old list is
  // already stale while the new one loads.
  revision_ += 1;
  tokens_.clear();
  resetValue(revision_);
  (*value_)["loading"] = true;
  if (!changed()) return;

  // Writes a member, so it may run only while the object lives; paths that find it destroyed
  // return without it.
  auto finish = [this] { operating_ = false; };
  if (!holds(g, epoch)) return finish();
  std::vector<NativeMicrophoneDevice> devices;
  bool listed = false;
  try {
    devices = host()->catalog();
    // Stays false if catalog() throws, which leads to the same ending as a list that breaks a
    // limit.
    listed = true;
  } catch (const std::exception&) {
  }
  if (!alive) return;
  if (listed && !holds(g, epoch)) return finish();
  if (listed && usable(devices)) {
    json entries = json::array();
    for (const NativeMicrophoneDevice& device : devices) {
      // Tokens are new on each refresh, and the page gets the token and label but not the UID.
      std::string token = crypto::UUID::random().lowercaseString();
      tokens_[token] = device.route.uid;
      entries.push_back({{"token", std::move(token)}, {"label", device.label}});
    }
    const CapturePreferences preferences = host()->preferences();
    if (!alive) return;
    if (!holds(g, epoch)) return finish();
    auto [chosen, token, message] = selection(preferences);
    // The selection's message comes first. With no devices, the system default shows the
    // no-devices text, but a stored device that is gone shows its own text.
    if (message.empty()) message = devices.empty() ? kNoDevices : "";
    *value_ = {{"loaded", true},
               {"loading", false},
               {"revision", revision_},
               {"selection", chosen},
               {"selectedToken", tokenOrNull(token)},
               {"devices", std::move(entries)},
               {"message", message}};
    if (!changed()) return;
    return finish();
  }
  // The list could not be read or broke a limit: no devices, and a stored
  // device choice shows as unavailable.
  if (holds(g, epoch)) {
    tokens_.clear();
    const CapturePreferences preferences = host()->preferences();
    if (!alive) return;
    if (holds(g, epoch)) {
      // The selection's message is dropped here, because the failed list is what the user has to
      // act on.
      auto [chosen, token, ignored] = selection(preferences);
      *value_ = {{"loaded", true},
                 {"loading", false},
                 {"revision", revision_},
                 {"selection", chosen},
                 {"selectedToken", tokenOrNull(token)},
                 {"devices", json::array()},
                 {"message", kListFailed}};
      if (!changed()) return;
    }
  }
  // The check is needed because holds() calls the host and may have ended this object.
  if (alive) finish();
}

// Covers a device or the system default; automatic mode can be chosen only through the overload
// that takes a mode.
void SettingsMicrophoneInputCoordinator::select(const std::optional<std::string>& token,
                                                std::int64_t revision) {
  select(token ? NativeMicrophoneMode::device : NativeMicrophoneMode::systemDefault, token,
         revision);
}

void SettingsMicrophoneInputCoordinator::select(NativeMicrophoneMode mode,
                                                const std::optional<std::string>& token,
                                                std::int64_t revision) {
  // A token must come with device mode and with no other. This and the checks below drop a bad
  // request silently, without a message or a notification.
  if ((mode == NativeMicrophoneMode::device) != token.has_value() || operating_) return;
  WeakPtr<SettingsMicrophoneInputCoordinator> alive = weak_.weakPtr();
  const std::int64_t g = generation_;
  if (!current(g)) return;
  const json& loaded = (*value_)["loaded"];
  const json& loading = (*value_)["loading"];
  if (!(loaded.is_boolean() && loaded.get<bool>()) || (loading.is_boolean() && loading.get<bool>()))
    return;
  // The page must have chosen from the latest list: a choice carrying revision 4 is ignored once a
  // refresh has made it 5.
  if (revision != revision_) return;
  if (token && !tokens_.contains(*token)) return;
  const std::int64_t epoch = host()->contextEpoch();
  if (!alive || !holds(g, epoch)) return;

  operating_ = true;
  auto finish = [this] { operating_ = false; };
  std::optional<std::string> uid;
  if (token) {
    uid = tokens_.at(*token);
    bool resolved = false;
    try {
      // The host must return the same UID; a different device counts as not found, just like an
      // exception.
      resolved = host()->resolve(uid).uid == *uid;
    } catch (const std::exception&) {
    }
    if (!alive) return;
    if (!resolved) {
      if (holds(g, epoch)) {
        (*value_)["message"] = kResolveFailed;
        // Only the message changed, so the earlier selection and device list stay on show.
        if (!changed()) return;
      }
      if (alive) finish();
      return;
    }
  }
  if (!holds(g, epoch)) return finish();
  const CapturePreferences stored = host()->preferences();
  if (!alive) return;
  if (!holds(g, epoch)) return finish();
  const CapturePreferences chosen = stored.selectingMicrophone(std::string(rawValue(mode)), uid);

  if (!closed_) {
    WeakPtr<SettingsMicrophoneInputCoordinator> weakAlive = weak_.weakPtr();
    // The weak pointer guards against an answer that arrives after destruction. The noted
    // generation, epoch and revision let liveCompleted() drop one that arrives after a reset.
    LiveCompletion completion = [this, weakAlive, g, epoch, revision, chosen](bool switched,
                                                                              std::string message) {
      if (weakAlive) liveCompleted(g, epoch, revision, chosen, switched, message);
    };
    // The answer is expected after this call returns, since the branch below sets loading and
    // liveCompleted() clears it. Nothing is saved yet, because the switch may still fail.
    const bool taken = host()->applyLive(chosen, std::move(completion));
    if (!alive) return;
    if (taken) {
      // The running recording switches now and answers later.
      (*value_)["loading"] = true;
      (*value_)["message"] = kSwitching;
      if (!changed()) return;
      return finish();
    }
  }
  const bool saved = host()->save(chosen);
  if (!alive) return;
  if (holds(g, epoch)) {
    // Reads the preferences back, so the page shows what is stored and not what was asked for.
    // Success is reported only if save() returned true and the reread value equals the choice.
    const CapturePreferences reread = host()->preferences();
    if (!alive) return;
    if (holds(g, epoch)) {
      updateSelection(reread);
      (*value_)["message"] = saved && reread == chosen ? kSavedForNextRecording : kSaveFailed;
      if (!changed()) return;
    }
  }
  if (alive) finish();
}

// Finishes a switch that select() handed over. It runs outside operating_, and loading has held
// off refresh() and select() until now.
void SettingsMicrophoneInputCoordinator::liveCompleted(std::int64_t generation, std::int64_t epoch,
                                                       std::int64_t revision,
                                                       const CapturePreferences& chosen,
                                                       bool switched, const std::string& message) {
  WeakPtr<SettingsMicrophoneInputCoordinator> alive = weak_.weakPtr();
  // An answer for a closed, reset or renumbered section is dropped before anything is changed or
  // saved.
  if (!holds(generation, epoch) || revision != revision_) return;
  (*value_)["loading"] = false;
  const CapturePreferences rebuilt =
      chosen.selectingMicrophone(chosen.microphoneMode, chosen.microphoneUID);
  if (!holds(generation, epoch)) return;
  bool stored = false;
  // A failed switch saves nothing, so the next recording keeps the earlier preference.
  if (switched) {
    const bool saved = host()->save(rebuilt);
    if (!alive) return;
    stored = saved && host()->preferences() == rebuilt;
    if (!alive) return;
  }
  if (!holds(generation, epoch)) return;
  // Read again after the save, so a failed switch or save shows the selection that is really
  // stored.
  const CapturePreferences now = host()->preferences();
  if (!alive) return;
  updateSelection(now);
  (*value_)["message"] = switched && !stored ? std::string(kSwitchedNotStored) : message;
  // The result can be ignored because no member is used afterwards.
  changed();
}

// Final: nothing here clears closed_ again. It does not notify the host, and the new generation
// stops a running operation at its next check.
void SettingsMicrophoneInputCoordinator::close() {
  closed_ = true;
  generation_ += 1;
  tokens_.clear();
  *value_ = empty();
}

}  // namespace norvale
