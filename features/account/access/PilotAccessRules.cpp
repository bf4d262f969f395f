/*
 * Turns service replies into account rows, and rows into command bodies, failure texts and control
 * states. page yields the rows that render and commandBody later work on; an action that throws
 * ends in pilotFailure, which picks its advice by the service's code. Nothing is kept between
 * calls, so the caller holds the rows, the selection and the busy flag.
 */
#include "features/account/access/PilotAccessRules.h"

#include <nlohmann/json.hpp>

#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

// An absent code equals none of these strings, so it gets the same general advice as an unknown
// one.
std::string pilotAccessAdvice(const std::optional<std::string>& code) {
  if (code == "OPERATOR_REQUIRED") return "運営権限のあるアカウントでログインしてください。";
  if (code == "PILOT_SUSPENDED") return "利用が停止されています。運営にお問い合わせください。";
  if (code == "GOOGLE_LOGIN_REQUIRED") return "Googleでログインしてください。";
  if (code == "PILOT_REQUEST_CHANGED") return "申請の状態が変わりました。一覧を更新してください。";
  if (code == "PILOT_ALREADY_ACTIVE") return "このアカウントはすでに利用できます。";
  if (code == "RATE_LIMITED") return "発行上限に達しました。時間をおいてお試しください。";
  return "状態を更新し、結果を確認してください。";
}

}  // namespace

std::optional<std::vector<PilotAccount>> PilotAccessRules::page(const nlohmann::json& reply) {
  if (!keys(reply, {"users"})) return std::nullopt;
  const nlohmann::json* users = member(reply, "users");
  if (users == nullptr || !users->is_array() || users->size() > kPageSize) return std::nullopt;
  std::vector<PilotAccount> accounts;
  accounts.reserve(users->size());
  for (const nlohmann::json& user : *users) {
    std::optional<PilotAccount> account = PilotAccount::parse(user);
    // One unreadable user refuses the whole page, so a shortened list is never shown as if it were
    // complete.
    if (!account) return std::nullopt;
    accounts.push_back(std::move(*account));
  }
  return accounts;
}

nlohmann::json PilotAccessRules::commandBody(std::string_view action, const PilotAccount& account) {
  nlohmann::json body = {{"action", action}, {"user_id", account.id}};
  // Without an email the key is left out rather than sent as null.
  if ((action == "APPROVE" || action == "REISSUE") && account.email) body["email"] = *account.email;
  return body;
}

std::string PilotAccessRules::pilotFailure(std::exception_ptr error, std::string_view action) {
  if (const auto* failure = exceptionAs<HTTPFailure>(error)) {
    // The parentheses hold the code, or the status when there is none, as in "(HTTP 500)".
    std::string text =
        std::string(action) + "できませんでした。" + pilotAccessAdvice(failure->safeCode()) + " (" +
        failure->safeCode().value_or("HTTP " + std::to_string(failure->status())) + ")";
    if (failure->requestID()) text += "\n問い合わせID " + *failure->requestID();
    return text;
  }
  return std::string(action) + "できませんでした。接続を確認してから再度お試しください。";
}

PilotManagementContent PilotAccessRules::render(bool busy, const std::vector<PilotAccount>& rows,
                                                std::optional<std::size_t> selected,
                                                std::string feedback) {
  // A selection past the end, such as one kept from a longer list, counts as no selection.
  const PilotAccount* account = selected && *selected < rows.size() ? &rows[*selected] : nullptr;
  PilotManagementContent content;
  content.accounts = account != nullptr && !busy;
  content.refresh = !busy;
  // A full page is the only hint that more may follow, so exactly 100 accounts in total still
  // enable it.
  content.next = !busy && rows.size() == kPageSize;
  content.approve =
      !busy && account != nullptr && account->state == "PENDING" && !account->suspended;
  content.reject = !busy && account != nullptr && account->state == "PENDING";
  content.changeAccess = !busy && account != nullptr;
  content.changeAccessTitle = account != nullptr && account->suspended ? "利用再開" : "利用停止";
  content.reissue = !busy && account != nullptr && !account->suspended && account->reissue;
  content.detail = account != nullptr ? account->detail() : "";
  content.feedback = std::move(feedback);
  return content;
}

}  // namespace norvale
