/*
 * Loads and saves the user's profile through one service path and keeps a JSON snapshot of it for
 * the page. Loading and saving both claim the single busy slot in begin, run exchange as a task
 * and end in finish; a reply replaces the snapshot only after parse has accepted it. The
 * generation number ties this together: starting or closing raises it, and work holding an older
 * ticket drops out. Permission is asked again around each wait, and losing it closes the
 * coordinator. A failed exchange clears the loaded flag, which blocks saving until a load
 * succeeds.
 */
#include "features/settings/rules/SettingsProfileCoordinator.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "features/session/http/HTTPFailure.h"
#include "features/settings/rules/SettingsProfileFields.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr char kProfilePath[] = "/v1/users/me/profile-details";

constexpr char kSaved[] = "保存しました。";
constexpr char kChanged[] = "プロフィールが変更されました。原稿を確認し、再読み込みしてください。";
constexpr char kUnconfirmed[] =
    "保存結果を確認できませんでした。プロフィールを再読み込みしてください。";

constexpr std::int64_t kMaximumEmailScalars = 254;

// A service text: null reads as "", a string as itself.
std::optional<std::string> serviceText(const json& value) {
  if (value.is_null()) return std::string();
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

}  // namespace

// A reply that passed all checks, held apart from the members so that a save can still compare
// version and fields before the snapshot changes.
struct SettingsProfileCoordinator::Parsed {
  std::int64_t version;
  json projection;
  SettingsProfileFields fields;
};

const char* SettingsProfileCoordinator::Invalid::what() const noexcept {
  return kind_ == Kind::changed ? "profile changed by the service" : "unusable profile reply";
}

SettingsProfileCoordinator::SettingsProfileCoordinator(Executor& executor, crypto::UUID actor,
                                                       SettingsServiceCall call,
                                                       std::function<bool()> canAct)
    : actor_(actor),
      call_(std::move(call)),
      canAct_(std::move(canAct)),
      snapshot_(std::make_unique<json>(empty())),
      scope_(executor) {}

SettingsProfileCoordinator::~SettingsProfileCoordinator() = default;

// The state before a load and after closing. With loaded false, save returns without doing
// anything.
json SettingsProfileCoordinator::empty() {
  return {{"loaded", false},
          {"loading", false},
          {"version", 0},
          {"displayName", ""},
          {"email", ""},
          {"jobTitle", ""},
          {"companyName", ""},
          {"linkedinUsername", ""},
          {"companyDescription", ""},
          {"message", ""}};
}

// The callback is copied first because it may replace or clear onChange while it runs, which would
// destroy the function being executed.
void SettingsProfileCoordinator::notify() {
  if (!onChange) return;
  std::function<void()> callback = onChange;
  callback();
}

bool SettingsProfileCoordinator::stale(std::int64_t ticket) const {
  return closed_ || generation_ != ticket;
}

// Claims the busy slot and returns the ticket for it. An empty result means the caller must not
// start: closed, already busy, permission lost, or overtaken while listeners were notified.
std::optional<std::int64_t> SettingsProfileCoordinator::begin() {
  if (closed_ || busy_) return std::nullopt;
  if (!canAct_()) {
    close();
    return std::nullopt;
  }
  busy_ = true;
  const std::int64_t ticket = ++generation_;
  (*snapshot_)["loading"] = true;
  (*snapshot_)["message"] = "";
  notify();
  // The listener just called can close the coordinator, so both the ticket and the permission are
  // checked again.
  if (stale(ticket)) return std::nullopt;
  if (!canAct_()) {
    close();
    return std::nullopt;
  }
  return ticket;
}

// Throws Invalid on the first fault and changes no member, so a refused reply leaves the version
// and the texts in the snapshot as they were.
SettingsProfileCoordinator::Parsed SettingsProfileCoordinator::parse(const json& reply) const {
  const Invalid refuse(Invalid::Kind::response);
  if (!keys(reply, {"user_id", "version", "display_name", "display_email", "job_title",
                    "company_name", "linkedin_username", "company_description"}))
    throw refuse;
  const std::string* user = stringAt(reply, "user_id");
  std::optional<crypto::UUID> userID = user ? crypto::UUID::parse(*user) : std::nullopt;
  // A well-formed profile of another user is refused too; the identifiers are compared as UUID
  // values, not as text.
  if (!userID || !(*userID == actor_)) throw refuse;
  std::optional<std::int64_t> version = integer(member(reply, "version"), 0, kMaxSafeInteger);
  if (!version) throw refuse;
  std::optional<std::string> email = serviceText(reply["display_email"]);
  if (!email || !SettingsProfileFields::validText(*email, kMaximumEmailScalars, false))
    throw refuse;
  json page = json::object();
  // Renames the service's keys to the page's, so one make function judges both sources. A
  // job_title of null, for example, becomes a jobTitle of "".
  for (const auto& [pageKey, serviceKey] :
       {std::pair{"displayName", "display_name"}, std::pair{"jobTitle", "job_title"},
        std::pair{"companyName", "company_name"},
        std::pair{"linkedinUsername", "linkedin_username"},
        std::pair{"companyDescription", "company_description"}}) {
    std::optional<std::string> text = serviceText(reply[serviceKey]);
    if (!text) throw refuse;
    page[pageKey] = *text;
  }
  // A stored profile may have no name yet, so an empty one is accepted here, although save refuses
  // to send it.
  std::optional<SettingsProfileFields> fields =
      SettingsProfileFields::make(page, SettingsProfileFields::EmptyName::allowed);
  if (!fields) throw refuse;
  json projection = fields->projection();
  projection["version"] = *version;
  projection["email"] = *email;
  projection["loaded"] = true;
  // Still true because the exchange is not over: finish sets it to false and then notifies.
  projection["loading"] = true;
  projection["message"] = "";
  return {*version, std::move(projection), std::move(*fields)};
}

void SettingsProfileCoordinator::load() {
  std::optional<std::int64_t> ticket = begin();
  if (!ticket) return;
  task_ = scope_.spawn(exchange(*ticket, "GET", std::nullopt, std::nullopt, [this](const json& r) {
    Parsed parsed = parse(r);
    version_ = parsed.version;
    *snapshot_ = std::move(parsed.projection);
  }));
}

void SettingsProfileCoordinator::save(const SettingsProfileFields& fields) {
  const json* loaded = member(*snapshot_, "loaded");
  // Saving needs a loaded profile, since the request names the version it is based on.
  if (loaded == nullptr || *loaded != true || fields.displayName().empty()) return;
  std::optional<std::int64_t> ticket = begin();
  if (!ticket) return;
  const std::int64_t expected = version_;
  json body = fields.request();
  body["expected_version"] = expected;
  auto accept = [this, expected, fields](const json& reply) {
    Parsed parsed = parse(reply);
    // A save must raise the version. With 4 expected, a reply of 4 is refused as unusable, while 5
    // goes on to the field comparison.
    if (parsed.version <= expected) throw Invalid(Invalid::Kind::response);
    // A newer version with other contents than those sent is reported as a changed profile instead
    // of a saved one.
    if (!(parsed.fields == fields)) throw Invalid(Invalid::Kind::changed);
    version_ = parsed.version;
    *snapshot_ = std::move(parsed.projection);
    (*snapshot_)["message"] = kSaved;
    if (onSaved) {
      // Copied because closing clears onSaved, possibly from inside this very call.
      std::function<void(const json&)> saved = onSaved;
      saved({{"user_id", reply["user_id"]},
             {"display_name", reply["display_name"]},
             {"display_email", reply["display_email"]}});
    }
  };
  // Each save carries a fresh random key; a load passes none.
  task_ = scope_.spawn(exchange(*ticket, "PATCH", std::move(body),
                                crypto::UUID::random().lowercaseString(), std::move(accept)));
}

// Runs one service call between begin and finish. Errors from the call and from accept both go to
// failed, so they end as a message in the snapshot.
Task<void> SettingsProfileCoordinator::exchange(std::int64_t ticket, std::string method,
                                                std::optional<json> body,
                                                std::optional<std::string> key,
                                                std::function<void(const json&)> accept) {
  const CancellationToken cancellation = co_await currentCancellation();
  // Evaluated anew at each use, because the coordinator can be closed or the task cancelled during
  // the wait.
  auto dropped = [&] { return stale(ticket) || cancellation.isCancelled(); };
  if (!dropped()) {
    if (!canAct_()) {
      close();
    } else {
      std::optional<json> reply;
      try {
        reply = co_await call_(kProfilePath, std::move(method), std::move(body), std::move(key),
                               SettingsQuery{});
      } catch (...) {
        failed(std::current_exception(), ticket);
      }
      // After a failed call the reply is still empty, so accept is skipped and the message set by
      // failed stands.
      if (reply && !dropped()) {
        if (!canAct_()) {
          close();
        } else {
          try {
            accept(*reply);
          } catch (...) {
            failed(std::current_exception(), ticket);
          }
        }
      }
    }
  }
  // A cancelled task leaves the state alone; close, which cancels it, has already reset the busy
  // flag and the handle.
  if (!cancellation.isCancelled()) finish(ticket);
}

// Chooses the message and marks the profile as not loaded. Status 409 gives the changed text with
// the refusal's suffix, 500 the unconfirmed text with its suffix, and 0 the unconfirmed text
// alone.
void SettingsProfileCoordinator::failed(std::exception_ptr error, std::int64_t ticket) {
  if (stale(ticket)) return;
  if (!canAct_()) {
    close();
    return;
  }
  bool changed = false;
  std::string suffix;
  if (const auto* refusal = exceptionAs<HTTPFailure>(error)) {
    // A status of 0 is a reply that failed the session's own checks.
    if (refusal->status() != 0) suffix = refusal->safePresentationSuffix();
    changed = refusal->status() == 409;
  } else if (const auto* invalid = exceptionAs<Invalid>(error)) {
    changed = invalid->kind() == Invalid::Kind::changed;
  }
  (*snapshot_)["loaded"] = false;
  (*snapshot_)["message"] = (changed ? kChanged : kUnconfirmed) + suffix;
}

void SettingsProfileCoordinator::finish(std::int64_t ticket) {
  if (stale(ticket)) return;
  if (!canAct_()) {
    close();
    return;
  }
  // The slot and the task handle are released before notifying, so a listener may start the next
  // load or save at once without its new handle being overwritten here.
  busy_ = false;
  task_ = TaskHandle();
  (*snapshot_)["loading"] = false;
  notify();
}

void SettingsProfileCoordinator::close() {
  if (closed_) return;
  closed_ = true;
  // Makes the ticket of a running exchange stale, so a reply still on its way is not accepted.
  generation_ += 1;
  TaskHandle running = std::exchange(task_, TaskHandle());
  running.cancel();
  busy_ = false;
  version_ = 0;
  *snapshot_ = empty();
  // Only onSaved is dropped; onChange is still needed to announce the emptied snapshot below.
  onSaved = nullptr;
  notify();
}

}  // namespace norvale
