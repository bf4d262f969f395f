/*
 * Loads the summary models and the user's stored choice for one workspace, saves a new choice, and
 * keeps what the page shows in one JSON snapshot. Both load and set pass through begin, which
 * takes the in-flight flag and a new ticket, and then spawn a coroutine. The coroutine checks
 * mayGoOn after each reply, validates the reply and publishes it; any exception goes to failed,
 * and finish then frees the flag and notifies. close raises the generation, so work still under
 * way finds its ticket stale and changes nothing.
 */
#include "features/settings/rules/SettingsSummaryCoordinator.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr char kModelsPath[] = "/v1/ai/summary-models";
constexpr char kPreferencePath[] = "/v1/users/me/summary-preferences";

constexpr char kUnavailableChoice[] = "選択中のモデルは現在利用できません。";
constexpr char kChooseAvailable[] = "利用できるモデルを選んでください。";
constexpr char kConflict[] = "設定が変更されました。設定を更新してから選び直してください。";
constexpr char kFailed[] = "要約モデルの設定を取得・保存できませんでした。設定を更新してください。";

constexpr std::size_t kMaximumModels = 200;
constexpr std::size_t kMaximumTextScalars = 200;

// For example, a line feed is a control character and a zero-width space (U+200B) is a format
// character; one of either makes the whole text unusable.
bool controlOrFormat(char32_t scalar) {
  const std::int8_t category = u_charType(static_cast<UChar32>(scalar));
  return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

// Strict about the type: the number 1 is not accepted as true.
bool boolean(const json* value) {
  return value != nullptr && value->is_boolean();
}

}  // namespace

SettingsSummaryCoordinator::SettingsSummaryCoordinator(Executor& executor, std::string workspace,
                                                       SettingsServiceCall call,
                                                       std::function<bool()> canAct)
    : workspace_(std::move(workspace)),
      call_(std::move(call)),
      canAct_(std::move(canAct)),
      snapshot_(std::make_unique<json>(empty())),
      scope_(executor) {}

// Defined here because the header only forward-declares json, and destroying the unique_ptr needs
// the complete type.
SettingsSummaryCoordinator::~SettingsSummaryCoordinator() = default;

json SettingsSummaryCoordinator::empty() {
  return {{"loaded", false},
          {"loading", false},
          {"modelId", ""},
          {"models", json::array()},
          {"message", ""}};
}

bool SettingsSummaryCoordinator::text(const json& value) {
  if (!value.is_string()) return false;
  // The length is counted in scalars, not bytes: 200 three-byte characters take 600 bytes and
  // still pass. A string that cannot be decoded gives no scalars and fails.
  std::optional<std::u32string> scalars = unicodeScalars(value.get_ref<const std::string&>());
  return scalars && !scalars->empty() && scalars->size() <= kMaximumTextScalars &&
         std::none_of(scalars->begin(), scalars->end(), controlOrFormat);
}

SettingsQuery SettingsSummaryCoordinator::query() const {
  return {{"workspace_id", workspace_}};
}

void SettingsSummaryCoordinator::notify() {
  if (!onChange) return;
  // Runs a copy, so a callback that replaces or clears onChange does not destroy the function that
  // is still executing.
  std::function<void()> callback = onChange;
  callback();
}

bool SettingsSummaryCoordinator::stale(std::int64_t ticket) const {
  return closed_ || generation_ != ticket;
}

std::optional<std::int64_t> SettingsSummaryCoordinator::begin() {
  if (closed_ || inFlight_) return std::nullopt;
  if (!canAct_() || !crypto::UUID::isCanonical(workspace_)) {
    close();
    return std::nullopt;
  }
  // The flag and the ticket are set before notify, so a load or set called from inside onChange is
  // ignored instead of starting a second operation.
  inFlight_ = true;
  const std::int64_t ticket = ++generation_;
  (*snapshot_)["loading"] = true;
  (*snapshot_)["message"] = "";
  notify();
  // The callback may have closed the coordinator, which makes the ticket stale, or may have
  // changed what canAct answers. Both are checked again before the caller gets its ticket.
  if (stale(ticket)) return std::nullopt;
  if (!canAct_()) {
    close();
    return std::nullopt;
  }
  return ticket;
}

bool SettingsSummaryCoordinator::mayGoOn(std::int64_t ticket,
                                         const CancellationToken& cancellation) {
  // Tested before canAct, so a task that has been overtaken or cancelled returns without closing
  // the coordinator.
  if (stale(ticket) || cancellation.isCancelled()) return false;
  if (!canAct_()) {
    close();
    return false;
  }
  return true;
}

void SettingsSummaryCoordinator::load() {
  std::optional<std::int64_t> ticket = begin();
  if (!ticket) return;
  // The page shows no models while loading.
  models_.clear();
  // begin has already notified once with the old models still in place; this second change shows
  // the emptied section. The new object has "loading" false, so it must be set again.
  version_ = 0;
  *snapshot_ = empty();
  (*snapshot_)["loading"] = true;
  notify();
  if (stale(*ticket)) return;
  if (!canAct_()) {
    close();
    return;
  }
  task_ = scope_.spawn(loading(*ticket));
}

Task<void> SettingsSummaryCoordinator::loading(std::int64_t ticket) {
  const CancellationToken cancellation = co_await currentCancellation();
  try {
    if (mayGoOn(ticket, cancellation)) {
      // The two requests run one after the other because the preference can only be checked
      // against a catalogue that has passed.
      const json catalogue =
          co_await call_(kModelsPath, "GET", std::nullopt, std::nullopt, query());
      if (mayGoOn(ticket, cancellation)) {
        std::vector<Model> models = catalog(catalogue);
        const json stored =
            co_await call_(kPreferencePath, "GET", std::nullopt, std::nullopt, query());
        if (mayGoOn(ticket, cancellation)) {
          const Preference chosen = preference(stored, models);
          // State changes only after both replies have passed, so a bad preference never leaves a
          // new catalogue behind.
          models_ = std::move(models);
          version_ = chosen.version;
          publish(chosen.modelId);
        }
      }
    }
  } catch (...) {
    failed(std::current_exception(), ticket);
  }
  // When close cancelled the task, it has already reset the flag and the snapshot, so there is
  // nothing left to finish.
  if (!cancellation.isCancelled()) finish(ticket);
}

std::vector<SettingsSummaryCoordinator::Model> SettingsSummaryCoordinator::catalog(
    const json& reply) const {
  // The key check comes first because the const lookups below are undefined for a missing key.
  if (!keys(reply, {"models", "default_model_id"})) throw Invalid();
  const json& list = reply["models"];
  const json& defaultID = reply["default_model_id"];
  if (!list.is_array() || list.empty() || list.size() > kMaximumModels || !text(defaultID))
    throw Invalid();
  std::vector<Model> models;
  std::set<std::string> ids;
  for (const json& element : list) {
    if (!keys(element,
              {"id", "label", "provider", "available", "unavailable_reason", "catalog_revision"}))
      throw Invalid();
    const json& id = element["id"];
    const json& reason = element["unavailable_reason"];
    // insert reports false for an id seen before, so one repeated id refuses the whole catalogue.
    // The provider, reason and revision are checked but not kept.
    if (!text(id) || !ids.insert(id.get<std::string>()).second || !text(element["label"]) ||
        !text(element["provider"]) || !boolean(member(element, "available")) ||
        !integer(member(element, "catalog_revision"), 1, kMaxSafeInteger) ||
        !(reason.is_null() || text(reason)))
      throw Invalid();
    models.push_back({id.get<std::string>(), element["label"].get<std::string>(),
                      element["available"].get<bool>()});
  }
  // The default only has to be listed. It may be unavailable, and it is not stored or shown.
  if (ids.count(defaultID.get<std::string>()) == 0) throw Invalid();
  return models;
}

// Serves both the load and the save reply. The models are passed in because during a load the new
// list is not yet in models_.
SettingsSummaryCoordinator::Preference SettingsSummaryCoordinator::preference(
    const json& reply, const std::vector<Model>& models) const {
  if (!keys(reply, {"workspace_id", "model_id", "version", "profile_revision"})) throw Invalid();
  const std::string* workspace = stringAt(reply, "workspace_id");
  const json& modelID = reply["model_id"];
  std::optional<std::int64_t> version = integer(member(reply, "version"), 0, kMaxSafeInteger);
  if (workspace == nullptr || *workspace != workspace_ || !text(modelID) || !version ||
      !integer(member(reply, "profile_revision"), 1, kMaxSafeInteger))
    throw Invalid();
  const std::string& id = modelID.get_ref<const std::string&>();
  // An unavailable model is accepted here as long as it is listed; publish then adds the notice.
  if (std::none_of(models.begin(), models.end(), [&](const Model& m) { return m.id == id; }))
    throw Invalid();
  return {id, *version};
}

// Leaves "loading" true and does not notify: finish does both, so the page hears of the result and
// the end of the operation in one call.
void SettingsSummaryCoordinator::publish(const std::string& modelId) {
  json models = json::array();
  bool chosenUnavailable = false;
  for (const Model& model : models_) {
    models.push_back({{"id", model.id}, {"label", model.label}, {"available", model.available}});
    if (model.id == modelId && !model.available) chosenUnavailable = true;
  }
  *snapshot_ = {{"loaded", true},
                {"loading", true},
                {"modelId", modelId},
                {"models", std::move(models)},
                {"message", chosenUnavailable ? kUnavailableChoice : ""}};
}

void SettingsSummaryCoordinator::set(const std::string& modelId) {
  if (closed_ || inFlight_) return;
  const json* loaded = member(*snapshot_, "loaded");
  if (loaded == nullptr || *loaded != true) return;
  if (!canAct_()) {
    close();
    return;
  }
  const bool choosable =
      text(json(modelId)) && std::any_of(models_.begin(), models_.end(), [&](const Model& m) {
        return m.id == modelId && m.available;
      });
  // The current choice and the models stay as they are. Only the message changes, and the next
  // begin clears it.
  if (!choosable) {
    (*snapshot_)["message"] = kChooseAvailable;
    notify();
    return;
  }
  const std::string* current = stringAt(*snapshot_, "modelId");
  if (current != nullptr && *current == modelId) return;
  std::optional<std::int64_t> ticket = begin();
  if (!ticket) return;
  task_ =
      scope_.spawn(saving(*ticket, modelId, version_, crypto::UUID::random().lowercaseString()));
}

Task<void> SettingsSummaryCoordinator::saving(std::int64_t ticket, std::string modelId,
                                              std::int64_t expected, std::string key) {
  const CancellationToken cancellation = co_await currentCancellation();
  try {
    if (mayGoOn(ticket, cancellation)) {
      const json reply = co_await call_(kPreferencePath, "PATCH",
                                        json{{"expected_version", expected}, {"model_id", modelId}},
                                        std::move(key), query());
      if (mayGoOn(ticket, cancellation)) {
        const Preference saved = preference(reply, models_);
        // With 7 expected, a reply with version 8 or 12 confirms the save, while 7 means nothing
        // was stored.
        if (saved.modelId != modelId || saved.version <= expected) throw Invalid();
        version_ = saved.version;
        publish(modelId);
      }
    }
  } catch (...) {
    failed(std::current_exception(), ticket);
  }
  if (!cancellation.isCancelled()) finish(ticket);
}

void SettingsSummaryCoordinator::failed(std::exception_ptr error, std::int64_t ticket) {
  if (stale(ticket)) return;
  if (!canAct_()) {
    close();
    return;
  }
  // The snapshot is replaced before the message is written, since the empty form would wipe it.
  // "loading" stays true until finish.
  models_.clear();
  version_ = 0;
  *snapshot_ = empty();
  (*snapshot_)["loading"] = true;
  const auto* refusal = exceptionAs<HTTPFailure>(error);
  // A status of 0 is a reply that failed the session's own checks, not a
  // refusal: it has no check code to show.
  const bool refused = refusal != nullptr && refusal->status() != 0;
  // A 409 gives the conflict sentence with the suffix and a 500 the general one with the suffix.
  // Status 0, an unusable reply or any other exception gives the general sentence alone.
  const std::string suffix = refused ? refusal->safePresentationSuffix() : std::string();
  (*snapshot_)["message"] =
      std::string(refused && refusal->status() == 409 ? kConflict : kFailed) + suffix;
}

void SettingsSummaryCoordinator::finish(std::int64_t ticket) {
  if (stale(ticket)) return;
  if (!canAct_()) {
    close();
    return;
  }
  // The handle and the flag are cleared before notify, so a callback may start the next load at
  // once without its new task handle being overwritten here.
  task_ = TaskHandle();
  inFlight_ = false;
  (*snapshot_)["loading"] = false;
  notify();
}

void SettingsSummaryCoordinator::close() {
  if (closed_) return;
  // Marked closed and moved to a new generation before the cancel, so whatever the cancelled task
  // still runs finds its ticket stale. The handle is taken out of the member first for the same
  // reason.
  closed_ = true;
  generation_ += 1;
  TaskHandle running = std::exchange(task_, TaskHandle());
  running.cancel();
  inFlight_ = false;
  models_.clear();
  version_ = 0;
  *snapshot_ = empty();
  notify();
}

}  // namespace norvale
