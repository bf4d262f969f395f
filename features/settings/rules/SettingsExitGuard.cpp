/*
 * Settles one question at a time: may the settings screen be left? A request stores its callbacks
 * under a new ticket, starts the time limit and asks the page; the reply or the timer, whichever
 * comes first, reaches complete, which gives the verdict. Cancelling ends the same request from
 * outside. Both raise the ticket number, so a late reply or timer cannot settle a newer request.
 */
#include "features/settings/rules/SettingsExitGuard.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

enum class DraftAnswer { unusable, busy, clean, dirty };

DraftAnswer readDraft(const std::optional<nlohmann::json>& value, const std::string& sessionID) {
  if (!value || !keys(*value, {"sessionId", "dirty", "busy"})) return DraftAnswer::unusable;
  const std::string* session = stringAt(*value, "sessionId");
  // Indexing a const object requires the key to exist, which the key check above ensures.
  const nlohmann::json& dirty = (*value)["dirty"];
  const nlohmann::json& busy = (*value)["busy"];
  if (session == nullptr || *session != sessionID || !dirty.is_boolean() || !busy.is_boolean())
    return DraftAnswer::unusable;
  // Busy outranks dirty: a reply with both set is refused without asking the user.
  if (busy.get<bool>()) return DraftAnswer::busy;
  return dirty.get<bool>() ? DraftAnswer::dirty : DraftAnswer::clean;
}

}  // namespace

SettingsExitGuard::SettingsExitGuard(Executor& executor) : executor_(executor) {}

void SettingsExitGuard::request(std::string sessionID, Read read, std::function<bool()> current,
                                std::function<bool(bool)> confirm, Nanoseconds timeout,
                                std::function<void(bool)> finish) {
  if (pending_) {
    finish(false);
    return;
  }
  pending_ = true;
  const std::uint64_t ticket = ++generation_;
  request_ =
      Request{std::move(sessionID), std::move(current), std::move(confirm), std::move(finish)};
  // Started before the read because the page may answer inside that call; complete then finds a
  // running timer to cancel.
  timeout_.start(executor_, ClockKind::uptime, timeout,
                 [this, ticket] { complete(ticket, std::nullopt); });
  // The page's reply may arrive after the guard is gone (a late script
  // result at exit): it reaches the guard only through a weak tie.
  WeakPtr<SettingsExitGuard> alive = weakFactory_.weakPtr();
  read([this, alive, ticket](std::optional<nlohmann::json> value) {
    if (!alive) return;
    complete(ticket, std::move(value));
  });
}

void SettingsExitGuard::complete(std::uint64_t ticket, std::optional<nlohmann::json> value) {
  if (!pending_ || generation_ != ticket) return;
  pending_ = false;
  // The request leaves the members before a callback runs, so a callback can start a new request
  // without disturbing this one.
  Request request = std::move(*request_);
  request_.reset();
  timeout_.cancel();
  if (!request.current()) {
    request.finish(false);
    return;
  }
  bool dirty = true;
  switch (readDraft(value, request.sessionID)) {
    case DraftAnswer::busy:
      request.finish(false);
      return;
    case DraftAnswer::clean:
      dirty = false;
      break;
    case DraftAnswer::dirty:
    case DraftAnswer::unusable:
      // Unknown counts as unsaved: the user decides, the quit is not blocked.
      break;
  }
  if (!request.confirm(dirty)) {
    request.finish(false);
    return;
  }
  // Asked a second time because the session may have ended while the user was deciding.
  request.finish(request.current());
}

void SettingsExitGuard::cancel() {
  generation_ += 1;
  pending_ = false;
  timeout_.cancel();
  std::optional<Request> request = std::exchange(request_, std::nullopt);
  if (request) request->finish(false);
}

}  // namespace norvale
