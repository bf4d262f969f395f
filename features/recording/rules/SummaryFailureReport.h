#pragma once

#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

class HTTPFailure;

// What the recording panel shows for a failure of summary work, and the
// texts it is built from: a Japanese sentence, the check code in full-width
// parentheses and, for a refusal by the service, its status and request id.
// Only codes that pass the shown-code check ever reach a message; texts of
// the service never do. Pure; any thread.
struct SummaryFailureReport {
  enum class Action {
    // Nothing changes (a stale failure of a coordinator that may still act).
    ignore,
    // The coordinator may no longer act: it ends for good.
    invalidate,
    // An apply waits for its outcome: only `status` is shown, nothing else
    // changes.
    unconfirmed,
    // Authorisation lost or the resource gone: the recording's own failure
    // sink reports it; the candidate is dropped and the summary has failed.
    sink,
    // The candidate is dropped, the summary has failed and `status` is shown.
    show,
  };

  Action action = Action::ignore;
  std::string status;

  // Decides for `error` of the current epoch; `applyPending` is an apply
  // whose outcome is not known yet, `canAct` whether the coordinator may
  // still act.
  static SummaryFailureReport decide(const std::exception_ptr& error, bool applyPending,
                                     bool canAct);

  // The message of a service summary code followed by "（確認コード: code）";
  // nothing for a code that may not be shown or has no message.
  static std::optional<std::string> causeMessage(std::string_view code);
  // "（HTTP status、問い合わせID: id）", the id part only when there is one.
  static std::string httpMetadata(const HTTPFailure& failure);
  // The message for a job that ended without a summary, by its error code
  // (`value`, any JSON or null for absent), `fallback` when that is no
  // shown code.
  static std::string resourceMessage(const nlohmann::json* value, std::string_view fallback);
};

}  // namespace norvale
