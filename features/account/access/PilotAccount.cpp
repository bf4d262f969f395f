/*
 * Reads one user object strictly where the controls depend on it and leniently where only text
 * does. parse refuses a bad id, flag or counter, but lets a missing name, email or state through.
 * status, listTitle and detail then build the shown texts from the stored fields, detail starting
 * with the status.
 */
#include "features/account/access/PilotAccount.h"

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

// Empty means missing or not a boolean, which keeps a bad flag apart from a real false; 1 is not
// taken as true.
std::optional<bool> flag(const nlohmann::json& user, std::string_view key) {
  const nlohmann::json* value = member(user, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// Missing, null and non-text values all come out as empty, so callers can't tell them apart.
std::optional<std::string> optionalText(const nlohmann::json& user, std::string_view key) {
  const nlohmann::json* value = member(user, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The first `count` characters of an id that parsed as a UUID (ASCII).
std::string prefix(const std::string& id, std::size_t count) {
  return id.substr(0, std::min(count, id.size()));
}

}  // namespace

std::optional<PilotAccount> PilotAccount::parse(const nlohmann::json& user) {
  if (!user.is_object()) return std::nullopt;
  const std::optional<std::string> id = optionalText(user, "user_id");
  // The UUID parse is only a check; the id is stored later exactly as received.
  if (!id || !crypto::UUID::parse(*id)) return std::nullopt;
  const std::optional<bool> active = flag(user, "active");
  const std::optional<bool> suspended = flag(user, "suspended");
  const std::optional<bool> reissue = flag(user, "reissue_available");
  // Usage counters are service integers like any other: bounded, whole.
  const std::optional<std::int64_t> openai =
      integer(member(user, "openai_dispatches"), 0, kMaxSafeInteger);
  const std::optional<std::int64_t> deepgram =
      integer(member(user, "deepgram_connections"), 0, kMaxSafeInteger);
  // These test presence, not value: a false flag or a counter of 0 passes.
  if (!active || !suspended || !reissue || !openai || !deepgram) return std::nullopt;

  PilotAccount account;
  account.id = *id;
  const std::optional<std::string> name = optionalText(user, "display_name");
  account.name = name && !name->empty() ? *name : "アカウント";
  account.email = optionalText(user, "email");
  account.state = optionalText(user, "request_state");
  account.active = *active;
  account.suspended = *suspended;
  account.reissue = *reissue;
  account.openai = *openai;
  account.deepgram = *deepgram;
  return account;
}

std::string PilotAccount::status() const {
  // The order matters: suspension hides an active account, and either flag hides the request
  // state.
  if (suspended) return "利用停止中";
  if (active) return "利用中";
  if (state == "PENDING") return "承認待ち";
  if (state == "APPROVED") return "招待の受諾待ち";
  if (state == "REJECTED") return "却下";
  return "未承認";
}

std::string PilotAccount::listTitle() const {
  return name + " · " + (email ? *email : prefix(id, 8));
}

std::string PilotAccount::detail() const {
  return status() + "\n今日（UTC）の利用件数  OpenAI " + std::to_string(openai) +
         "件  Deepgram接続 " + std::to_string(deepgram) + "件";
}

}  // namespace norvale
