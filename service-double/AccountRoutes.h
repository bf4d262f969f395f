#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvale::servicedouble {

class ServiceDouble;
class SessionAccounts;

// The double's record of trial access: each user's pilot status and personal
// workspaces, access request, suspension and usage; the invitations, their
// e-mail challenges with 8-digit codes, and who is an operator. Users are
// known from the first hook or request that names them; a user it does not
// know is "NONE" with no workspace and no request. Names and e-mail
// addresses of the operator list come from the session accounts' profiles.
// Ids are canonical lower-case UUIDs. Thread-safe: handlers use it on the
// serving thread, tests on their own.
class AccessAccounts {
 public:
  explicit AccessAccounts(std::shared_ptr<SessionAccounts> accounts);
  ~AccessAccounts();
  AccessAccounts(const AccessAccounts&) = delete;
  AccessAccounts& operator=(const AccessAccounts&) = delete;

  // "NONE", "ACTIVE" or "REVOKED"; the access status reports "active" for
  // "ACTIVE" only. The session's token grants keep their own status
  // (SessionAccounts, LoginFlows::setUser).
  void setPilot(const std::string& user, const std::string& status);
  void addWorkspace(const std::string& user, const std::string& workspaceID,
                    std::int64_t version = 1);
  // "PENDING", "APPROVED", "REJECTED", or none (then no date either).
  void setRequest(const std::string& user, std::optional<std::string> state,
                  std::optional<std::string> requestedAt);
  void setSuspended(const std::string& user, bool suspended);
  void setReissueAvailable(const std::string& user, bool available);
  void setUsage(const std::string& user, std::int64_t openaiDispatches,
                std::int64_t deepgramConnections);
  void setOperator(const std::string& user, bool isOperator);
  // Every account request of `user` is refused with this status and code
  // from now on.
  void deny(const std::string& user, int status, const std::string& code);

  // An unused invitation for `email` under `token` (43 base64url
  // characters); its invite id.
  std::string addInvitation(const std::string& token, const std::string& email);
  // The 8 ASCII digits e-mailed for a challenge; empty for an unknown one.
  std::string codeFor(const std::string& challengeID) const;
  // The challenge issued last, if any.
  std::optional<std::string> lastChallenge() const;
  // `count` applicants (request "PENDING", a profile with a name and an
  // e-mail address), with ids that sort after every id added before; their
  // ids in order.
  std::vector<std::string> addPilotUsers(int count);
  // Where issued invitation links point: ORIGIN + "/invite#token=" + token.
  // Until set, the double's own base URL.
  void setLinkOrigin(std::string origin);
  // How many users one operator list page holds at most; 100 until set (a
  // larger page is one the client must refuse).
  void setPageSize(std::size_t size);
  // A completed verification answers 204 without a body instead of 200 {}.
  void respondEmptyWith204(bool enabled);

  // What the store holds, for tests.
  std::string pilotOf(const std::string& user) const;
  std::vector<std::string> workspacesOf(const std::string& user) const;
  std::optional<std::string> requestStateOf(const std::string& user) const;

 private:
  friend std::shared_ptr<AccessAccounts> installAccountRoutes(ServiceDouble&,
                                                              std::shared_ptr<SessionAccounts>);
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Installs the account and trial access endpoints over a new store, each
// answering only a request that carries a live bearer of `accounts`:
//   GET  /v1/users/me/workspaces               -> {"user_id","pilot_status","workspaces"}
//   GET  /v1/pilot-access/request              -> the 8-key access status
//   POST /v1/pilot-access/request              {"email"} -> status, request PENDING
//   POST /v1/invitation-verifications          {"invitation_kind","token"}; key
//                                              -> {"challenge_id","expires_in_seconds","status"}
//   POST /v1/invitation-verifications/complete {"challenge_id","code"}; key -> {} (or 204)
//   POST /v1/pilot-access/commands             the ACCEPT command; key
//                                              -> {"invite_id","status","activated_user_id",
//                                                  "invitation_url"}, user ACTIVE
//   GET  /v1/admin/pilot-access[?after_id=ID]  operators: {"users": [<= 100 by user_id]},
//                                              applicants and trial users only
//   POST /v1/admin/pilot-access                operators: {"action","user_id"[,"email"]}
//                                              -> the user object [+ "invitation_url"]
// Refusals are {"code","request_id"} with a lower-case UUID request id.
// The profile (GET /v1/users/me/profile) is the session routes'.
std::shared_ptr<AccessAccounts> installAccountRoutes(ServiceDouble& service,
                                                     std::shared_ptr<SessionAccounts> accounts);

}  // namespace norvale::servicedouble
