/*
 * Serves account and trial access endpoints from in-memory maps. installAccountRoutes wraps each
 * handler in a lambda that resolves the bearer, locks the store, applies a standing denial, parses
 * the body and checks for an idempotency key; the handler returns an AccountAnswer, which the
 * wrapper turns into a reply. A user becomes active over HTTP in a fixed order: an invitation is
 * issued, a challenge is begun for its token, the challenge is completed with its code, and the
 * accept command follows. The public hooks of AccessAccounts work on the same maps under the same
 * mutex, so state can be set or read between requests.
 */
#include "service-double/AccountRoutes.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/crypto/SecureRandom.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/RouteHelpers.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the wall clock neither shortens nor extends a
// challenge. beginVerification reports the span as a literal 600, so the two have to change
// together.
constexpr auto kChallengeLifetime = std::chrono::seconds(600);

// What a handler hands back to the route wrapper. A non-empty code marks a refusal and is looked
// at first; after that, empty selects a reply without a body, and otherwise body is sent as JSON.
struct AccountAnswer {
  int status = 200;
  json body;
  std::string code;
  // 204 without a body.
  bool empty = false;

  static AccountAnswer ok(json body) { return {200, std::move(body), {}, false}; }
  static AccountAnswer refuse(int status, std::string code) {
    return {status, nullptr, std::move(code), false};
  }
};

// The pointer may be null, which counts as not canonical. The string test has to precede get_ref,
// which throws on a type mismatch.
bool isCanonicalIDText(const json* value) {
  return value != nullptr && value->is_string() &&
         crypto::UUID::isCanonical(value->get_ref<const std::string&>());
}

// The limit counts UTF-8 bytes, not characters: 84 three-byte characters (252 bytes) fit into 254,
// while 85 (255 bytes) do not.
bool text(const json* value, std::size_t maximumBytes) {
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty() &&
         value->get_ref<const std::string&>().size() <= maximumBytes;
}

using route_helpers::nowText;

// 43 characters of the base64url alphabet: the form of 32 random bytes.
std::string newInvitationToken() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string token;
  // The alphabet has 64 entries, so the low six bits of a byte pick one, each equally often: byte
  // 200 gives 200 & 63 = 8, which is 'I'.
  for (std::uint8_t byte : crypto::secureRandomBytes(43)) token += kAlphabet[byte & 63];
  return token;
}

std::string newCode() {
  std::string code;
  for (std::uint8_t byte : crypto::secureRandomBytes(8)) {
    // Byte 237 gives 237 % 10 = 7, so '7'. The code stays text because a number would lose leading
    // zeros, as in 00412345.
    code += static_cast<char>('0' + byte % 10);
  }
  return code;
}

// A missing value becomes an explicit JSON null, so the key stays in the object whatever the
// state.
json orNull(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

}  // namespace

// The state and the rules behind the routes. These methods take no lock themselves: the route
// wrapper holds the mutex for the whole handler. std::mutex is not recursive, so calling a public
// hook that locks from in here would deadlock.
class AccessAccounts::Impl {
 public:
  // A default User equals one that nobody has described yet. Lookups with users[id] may therefore
  // insert an entry without changing later answers, and listed() leaves such an entry out.
  struct User {
    std::string pilot = "NONE";
    std::vector<std::pair<std::string, std::int64_t>> workspaces;
    std::optional<std::string> requestState;
    std::optional<std::string> requestedAt;
    bool suspended = false;
    // Set by APPROVE and REISSUE and cleared on acceptance. It lets an operator issue another link
    // once the request has left PENDING.
    bool reissue = false;
    std::int64_t openai = 0;
    std::int64_t deepgram = 0;
    bool isOperator = false;
    std::optional<std::pair<int, std::string>> denial;
  };
  // Keyed in the map by its token. It becomes used on acceptance and also when a newer link
  // replaces it; either way the token can neither start a verification nor be accepted.
  struct Invitation {
    std::string id;
    std::string email;
    // The applicant it was issued to by an operator, if any.
    std::optional<std::string> user;
    bool used = false;
  };
  // Keyed by challenge id. It ties one invitation token to one user, so a completed challenge
  // counts for that pair only. A token may have several challenges, since beginning a new one
  // leaves the earlier ones in place.
  struct Challenge {
    std::string token;
    std::string user;
    std::string code;
    Clock::time_point expires;
    bool verified = false;
  };

  explicit Impl(std::shared_ptr<SessionAccounts> sessionAccounts)
      : accounts(std::move(sessionAccounts)) {}

  json status(const std::string& id) {
    // operator[] inserts a default entry for an unknown id, so a user's first request gets a full
    // answer rather than a refusal.
    const User& user = users[id];
    return {{"user_id", id},
            {"active", user.pilot == "ACTIVE"},
            {"suspended", user.suspended},
            {"reissue_available", user.reissue},
            {"openai_dispatches", user.openai},
            {"deepgram_connections", user.deepgram},
            {"request_state", orNull(user.requestState)},
            {"requested_at", orNull(user.requestedAt)}};
  }

  json userObject(const std::string& id) {
    const User& user = users[id];
    // Name and address are fetched at each call and not kept in User, so the session accounts
    // remain their only source.
    const SessionAccounts::Profile profile = accounts->profileOf(id);
    return {{"user_id", id},
            {"display_name", orNull(profile.displayName)},
            {"email", orNull(profile.displayEmail)},
            {"request_state", orNull(user.requestState)},
            {"active", user.pilot == "ACTIVE"},
            {"suspended", user.suspended},
            {"reissue_available", user.reissue},
            {"openai_dispatches", user.openai},
            {"deepgram_connections", user.deepgram}};
  }

  AccountAnswer workspaces(const std::string& id) {
    const User& user = users[id];
    json list = json::array();
    for (const auto& [workspace, version] : user.workspaces) {
      list.push_back(
          {{"id", workspace}, {"kind", "PERSONAL"}, {"role", "OWNER"}, {"version", version}});
    }
    return AccountAnswer::ok({{"user_id", id}, {"pilot_status", user.pilot}, {"workspaces", list}});
  }

  AccountAnswer requestAccess(const std::string& id, const json& body) {
    // The text check runs before find, which needs a string to be there. The address is checked
    // for its form but not stored; the operator list shows the profile's address.
    if (!keys(body, {"email"}) || !text(member(body, "email"), 254) ||
        body["email"].get_ref<const std::string&>().find('@') == std::string::npos) {
      return AccountAnswer::refuse(400, "INVALID_REQUEST");
    }
    User& user = users[id];
    if (user.suspended) return AccountAnswer::refuse(403, "PILOT_SUSPENDED");
    if (user.pilot == "ACTIVE") return AccountAnswer::refuse(409, "PILOT_ALREADY_ACTIVE");
    // Applying again while a request is pending keeps its first date. From REJECTED, APPROVED or
    // no request, the state goes to PENDING with a new date, which is how a rejected applicant can
    // try again.
    if (user.requestState != "PENDING") {
      user.requestState = "PENDING";
      user.requestedAt = nowText();
    }
    return AccountAnswer::ok(status(id));
  }

  AccountAnswer beginVerification(const std::string& id, const json& body) {
    const json* kind = member(body, "invitation_kind");
    // The key check has to stand before *kind, because the pointer is null when the member is
    // absent.
    if (!keys(body, {"invitation_kind", "token"}) || *kind != "PILOT" ||
        !text(member(body, "token"), 43)) {
      return AccountAnswer::refuse(400, "INVALID_REQUEST");
    }
    const std::string token = body["token"];
    auto invitation = invitations.find(token);
    // An unknown token and a used one get the same 404, so the reply does not tell them apart.
    if (invitation == invitations.end() || invitation->second.used) {
      return AccountAnswer::refuse(404, "VERIFICATION_UNAVAILABLE");
    }
    const std::string challenge = crypto::UUID::random().lowercaseString();
    // The challenge belongs to the caller and starts unverified, as the initializer leaves the
    // last field at its default.
    challenges[challenge] = Challenge{token, id, newCode(), Clock::now() + kChallengeLifetime};
    last = challenge;
    return AccountAnswer::ok(
        {{"challenge_id", challenge}, {"expires_in_seconds", 600}, {"status", "ACCEPTED"}});
  }

  AccountAnswer completeVerification(const std::string& id, const json& body) {
    if (!keys(body, {"challenge_id", "code"}) || !isCanonicalIDText(member(body, "challenge_id")) ||
        !text(member(body, "code"), 64)) {
      return AccountAnswer::refuse(400, "INVALID_REQUEST");
    }
    auto found = challenges.find(body["challenge_id"].get<std::string>());
    // An unknown id, another user's challenge, an expired one and a wrong code all get the same
    // answer. At exactly 600 seconds after issue the challenge counts as expired. A failed attempt
    // changes nothing, so the right code still works until then.
    if (found == challenges.end() || found->second.user != id ||
        Clock::now() >= found->second.expires || !body["code"].is_string() ||
        found->second.code != body["code"].get<std::string>()) {
      return AccountAnswer::refuse(400, "VERIFICATION_UNAVAILABLE");
    }
    // The challenge stays in the map because acceptInvitation looks for this flag. Completing it
    // again before it expires succeeds again.
    found->second.verified = true;
    if (empty204) return AccountAnswer{204, nullptr, {}, true};
    return AccountAnswer::ok(json::object());
  }

  AccountAnswer acceptInvitation(const std::string& id, const json& body) {
    const json* token = member(body, "token");
    // The key check comes first because operator[] on a const json object requires the key to
    // exist. The three nulls and two fixed values belong to the command's form, so a deviation
    // gives 400 before any user state is consulted.
    if (!keys(body,
              {"action", "invite_id", "invited_email", "expires_at", "token", "expected_status"}) ||
        body["action"] != "ACCEPT" || !body["invite_id"].is_null() ||
        !body["invited_email"].is_null() || !body["expires_at"].is_null() ||
        body["expected_status"] != "INVITED" || !text(token, 43)) {
      return AccountAnswer::refuse(400, "INVALID_REQUEST");
    }
    User& user = users[id];
    if (user.suspended) return AccountAnswer::refuse(403, "PILOT_SUSPENDED");
    if (user.pilot == "ACTIVE") return AccountAnswer::refuse(409, "PILOT_ALREADY_ACTIVE");
    auto invitation = invitations.find(token->get<std::string>());
    // The accept command carries no challenge id, so the search goes by token and user. With
    // several challenges for the same pair, one verified is enough.
    const bool verified = std::any_of(challenges.begin(), challenges.end(), [&](const auto& entry) {
      return entry.second.token == token->get<std::string>() && entry.second.user == id &&
             entry.second.verified;
    });
    if (invitation == invitations.end() || invitation->second.used || !verified) {
      return AccountAnswer::refuse(409, "INVITATION_STATE_CHANGED");
    }
    // No refusal follows this point, so the invitation is spent and the user activated together,
    // under one lock.
    invitation->second.used = true;
    user.pilot = "ACTIVE";
    user.reissue = false;
    // A workspace added earlier through addWorkspace is kept; only a user without one gets a new
    // one, at version 1.
    if (user.workspaces.empty()) {
      user.workspaces.emplace_back(crypto::UUID::random().lowercaseString(), 1);
    }
    return AccountAnswer::ok({{"invite_id", invitation->second.id},
                              {"status", "ACTIVE"},
                              {"activated_user_id", id},
                              {"invitation_url", nullptr}});
  }

  // Applicants and trial users; operators and those who only signed in are
  // not the list's business.
  static bool listed(const User& user) {
    return !user.isOperator && (user.requestState || user.pilot != "NONE" || user.suspended);
  }

  AccountAnswer listUsers(const std::string& id, const Request& request) {
    if (!users[id].isOperator) return AccountAnswer::refuse(403, "OPERATOR_REQUIRED");
    std::optional<std::string> after;
    if (auto found = request.query.find("after_id"); found != request.query.end()) {
      const json value = found->second;
      if (!isCanonicalIDText(&value)) return AccountAnswer::refuse(400, "INVALID_REQUEST");
      after = found->second;
    }
    json list = json::array();
    // Ordered by id: the map's order, as ids are canonical lower-case text.
    for (const auto& [userID, user] : users) {
      // The cursor is exclusive: the client passes the last id it has seen. Users skipped here do
      // not count towards the page, so with 101 listed users and a page of 100, the first call
      // gives 100 and the next one gives 1.
      if (!listed(user) || (after && userID <= *after)) continue;
      if (list.size() == pageSize) break;
      list.push_back(userObject(userID));
    }
    return AccountAnswer::ok({{"users", std::move(list)}});
  }

  AccountAnswer manageUser(const std::string& id, const json& body,
                           const std::string& defaultOrigin) {
    if (!users[id].isOperator) return AccountAnswer::refuse(403, "OPERATOR_REQUIRED");
    const json* action = member(body, "action");
    const json* email = member(body, "email");
    // The expected key set follows from whether email is present, so the optional key does not
    // loosen the check for others.
    const bool shaped = email == nullptr ? keys(body, {"action", "user_id"})
                                         : keys(body, {"action", "user_id", "email"});
    if (!shaped || !action->is_string() || !isCanonicalIDText(member(body, "user_id")) ||
        (email != nullptr && !text(email, 254))) {
      return AccountAnswer::refuse(400, "INVALID_REQUEST");
    }
    const std::string target = body["user_id"];
    // find, not operator[], so a mistyped id creates no user. An operator as target gets the same
    // 404 as an unknown id, which keeps operators outside these commands.
    auto found = users.find(target);
    if (found == users.end() || found->second.isOperator)
      return AccountAnswer::refuse(404, "NOT_FOUND");
    User& user = found->second;
    const std::string verb = *action;
    bool issue = false;
    if (verb == "APPROVE" || verb == "REISSUE") {
      if (user.suspended) return AccountAnswer::refuse(403, "PILOT_SUSPENDED");
      if (user.pilot == "ACTIVE") return AccountAnswer::refuse(409, "PILOT_ALREADY_ACTIVE");
      // APPROVE needs a pending request, REISSUE needs the reissue flag. Approval sets that flag,
      // so REISSUE can follow an approval, repeatedly, until the user is active or suspended.
      if (verb == "APPROVE" ? user.requestState != "PENDING" : !user.reissue) {
        return AccountAnswer::refuse(409, "PILOT_REQUEST_CHANGED");
      }
      user.requestState = "APPROVED";
      user.reissue = true;
      issue = true;
    } else if (verb == "REJECT") {
      if (user.requestState != "PENDING")
        return AccountAnswer::refuse(409, "PILOT_REQUEST_CHANGED");
      user.requestState = "REJECTED";
    } else if (verb == "SUSPEND" || verb == "RESUME") {
      // Suspension leaves pilot and the request untouched, so RESUME brings back the earlier
      // standing.
      user.suspended = verb == "SUSPEND";
    } else {
      return AccountAnswer::refuse(400, "INVALID_REQUEST");
    }
    // Built after the change so that the reply shows the new state.
    json reply = userObject(target);
    if (issue) {
      // A new link replaces the applicant's earlier ones.
      for (auto& [token, invitation] : invitations) {
        // Invitations from addInvitation have no user, and an empty optional never equals target,
        // so they stay usable.
        if (invitation.user == target) invitation.used = true;
      }
      const std::string token = newInvitationToken();
      const std::optional<std::string> profileEmail = accounts->profileOf(target).displayEmail;
      // The address in the command wins over the profile's; with neither, the invitation holds an
      // empty one.
      invitations[token] = Invitation{
          crypto::UUID::random().lowercaseString(),
          email != nullptr ? email->get<std::string>() : profileEmail.value_or(""), target, false};
      reply["invitation_url"] =
          (linkOrigin.empty() ? defaultOrigin : linkOrigin) + "/invite#token=" + token;
    }
    return AccountAnswer::ok(std::move(reply));
  }

  std::string nextRequestID() {
    char buffer[37];
    // The fixed part takes 24 characters and the counter 12 hex digits, which with the terminator
    // fill the 37 bytes. The first id ends in 000000000001, the tenth in 00000000000a.
    std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-a000-%012" PRIx64, ++issued);
    return buffer;
  }

  // Guards the members below except accounts, which is set in the constructor and not reassigned.
  std::mutex mutex;
  std::shared_ptr<SessionAccounts> accounts;
  std::map<std::string, User> users;
  std::map<std::string, Invitation> invitations;
  std::map<std::string, Challenge> challenges;
  std::optional<std::string> last;
  std::string linkOrigin;
  bool empty204 = false;
  std::size_t pageSize = 100;
  std::uint64_t issued = 0;
  std::uint64_t pilotUsers = 0;
};

AccessAccounts::AccessAccounts(std::shared_ptr<SessionAccounts> accounts)
    : impl_(std::make_unique<Impl>(std::move(accounts))) {}

// Defaulted here, where Impl is complete, because the unique_ptr has to delete it.
AccessAccounts::~AccessAccounts() = default;

void AccessAccounts::setPilot(const std::string& user, const std::string& status) {
  std::lock_guard lock(impl_->mutex);
  // The text is stored unchecked. The rules compare it with ACTIVE and NONE only, so another value
  // such as REVOKED counts as not active yet still puts a non-operator on the list.
  impl_->users[user].pilot = status;
}

void AccessAccounts::addWorkspace(const std::string& user, const std::string& workspaceID,
                                  std::int64_t version) {
  std::lock_guard lock(impl_->mutex);
  impl_->users[user].workspaces.emplace_back(workspaceID, version);
}

void AccessAccounts::setRequest(const std::string& user, std::optional<std::string> state,
                                std::optional<std::string> requestedAt) {
  std::lock_guard lock(impl_->mutex);
  Impl::User& entry = impl_->users[user];
  entry.requestState = std::move(state);
  entry.requestedAt = std::move(requestedAt);
}

void AccessAccounts::setSuspended(const std::string& user, bool suspended) {
  std::lock_guard lock(impl_->mutex);
  impl_->users[user].suspended = suspended;
}

void AccessAccounts::setReissueAvailable(const std::string& user, bool available) {
  std::lock_guard lock(impl_->mutex);
  impl_->users[user].reissue = available;
}

void AccessAccounts::setUsage(const std::string& user, std::int64_t openaiDispatches,
                              std::int64_t deepgramConnections) {
  std::lock_guard lock(impl_->mutex);
  Impl::User& entry = impl_->users[user];
  entry.openai = openaiDispatches;
  entry.deepgram = deepgramConnections;
}

void AccessAccounts::setOperator(const std::string& user, bool isOperator) {
  std::lock_guard lock(impl_->mutex);
  impl_->users[user].isOperator = isOperator;
}

void AccessAccounts::deny(const std::string& user, int status, const std::string& code) {
  std::lock_guard lock(impl_->mutex);
  impl_->users[user].denial = std::make_pair(status, code);
}

std::string AccessAccounts::addInvitation(const std::string& token, const std::string& email) {
  std::lock_guard lock(impl_->mutex);
  const std::string id = crypto::UUID::random().lowercaseString();
  // Registering a token again replaces its earlier invitation with an unused one under a new id.
  impl_->invitations[token] = Impl::Invitation{id, email, std::nullopt, false};
  return id;
}

std::string AccessAccounts::codeFor(const std::string& challengeID) const {
  // Locking works in a const method because constness does not pass through the unique_ptr to the
  // Impl.
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->challenges.find(challengeID);
  return found == impl_->challenges.end() ? std::string() : found->second.code;
}

std::optional<std::string> AccessAccounts::lastChallenge() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->last;
}

std::vector<std::string> AccessAccounts::addPilotUsers(int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    std::uint64_t serial = 0;
    {
      // The lock covers only the counter. setRequest below takes the same mutex, so holding it
      // over the whole loop body would deadlock.
      std::lock_guard lock(impl_->mutex);
      serial = ++impl_->pilotUsers;
    }
    char id[37];
    // The fixed 7 and the zero padding make the ids sort as text in serial order: serial 1 ends in
    // 700000000001, serial 16 in 700000000010.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-7%011" PRIx64, serial);
    impl_->accounts->setProfile(id, "試用者 " + std::to_string(serial),
                                "pilot-" + std::to_string(serial) + "@example.invalid");
    setRequest(id, "PENDING", nowText());
    ids.emplace_back(id);
  }
  return ids;
}

void AccessAccounts::setLinkOrigin(std::string origin) {
  std::lock_guard lock(impl_->mutex);
  impl_->linkOrigin = std::move(origin);
}

void AccessAccounts::setPageSize(std::size_t size) {
  std::lock_guard lock(impl_->mutex);
  impl_->pageSize = size;
}

void AccessAccounts::respondEmptyWith204(bool enabled) {
  std::lock_guard lock(impl_->mutex);
  impl_->empty204 = enabled;
}

std::string AccessAccounts::pilotOf(const std::string& user) const {
  std::lock_guard lock(impl_->mutex);
  // find keeps a mere query from creating an entry for the user.
  auto found = impl_->users.find(user);
  return found == impl_->users.end() ? "NONE" : found->second.pilot;
}

std::vector<std::string> AccessAccounts::workspacesOf(const std::string& user) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> ids;
  auto found = impl_->users.find(user);
  if (found == impl_->users.end()) return ids;
  for (const auto& workspace : found->second.workspaces) ids.push_back(workspace.first);
  return ids;
}

std::optional<std::string> AccessAccounts::requestStateOf(const std::string& user) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->users.find(user);
  return found == impl_->users.end() ? std::nullopt : found->second.requestState;
}

std::shared_ptr<AccessAccounts> installAccountRoutes(ServiceDouble& service,
                                                     std::shared_ptr<SessionAccounts> accounts) {
  auto store = std::make_shared<AccessAccounts>(accounts);
  // The service owns the handlers, so they may hold it by address.
  ServiceDouble* const owner = &service;
  using Handle = std::function<AccountAnswer(AccessAccounts::Impl&, const std::string& user,
                                             const Request&, const json& body)>;
  const auto route = [&service, store, accounts](std::string method, std::string path, bool keyed,
                                                 Handle handle) {
    // The lambda shares ownership of the store, so the store lives as long as the handler does,
    // even if the caller drops the returned pointer.
    service.route(method, path, [store, accounts, keyed, handle](const Request& request) {
      const std::optional<std::string> user = accounts->userOf(request);
      AccessAccounts::Impl& impl = *store->impl_;
      // Taken before the 401 as well, since nextRequestID advances a shared counter. It is held
      // until the reply is built, so a request reads and changes the state as one step.
      std::lock_guard lock(impl.mutex);
      if (!user) return Reply::error(401, "UNAUTHENTICATED", impl.nextRequestID());
      // A denial precedes the body and key checks, so even a malformed request gets the denial's
      // status.
      if (const auto found = impl.users.find(*user);
          found != impl.users.end() && found->second.denial) {
        return Reply::error(found->second.denial->first, found->second.denial->second,
                            impl.nextRequestID());
      }
      json body;
      if (!request.body.empty()) {
        // With exceptions switched off, bad JSON comes back as a discarded value and is answered
        // with 400 instead of throwing out of the handler. An empty body skips the parse and
        // reaches the handler as JSON null.
        body = json::parse(request.body, nullptr, false);
        if (body.is_discarded()) return Reply::error(400, "INVALID_REQUEST", impl.nextRequestID());
      }
      const std::optional<std::string> key = request.header("Idempotency-Key");
      // The key must be present and not empty; its value plays no further part.
      if (keyed && (!key || key->empty())) {
        return Reply::error(400, "INVALID_REQUEST", impl.nextRequestID());
      }
      const AccountAnswer answer = handle(impl, *user, request, body);
      if (!answer.code.empty()) {
        return Reply::error(answer.status, answer.code, impl.nextRequestID());
      }
      if (answer.empty) return Reply::bytes(answer.status, {}, {});
      return Reply::json(answer.status, answer.body);
    });
  };
  route("GET", "/v1/users/me/workspaces", false,
        [](AccessAccounts::Impl& impl, const std::string& user, const Request&, const json&) {
          return impl.workspaces(user);
        });
  route("GET", "/v1/pilot-access/request", false,
        [](AccessAccounts::Impl& impl, const std::string& user, const Request&, const json&) {
          return AccountAnswer::ok(impl.status(user));
        });
  route("POST", "/v1/pilot-access/request", false,
        [](AccessAccounts::Impl& impl, const std::string& user, const Request&, const json& body) {
          return impl.requestAccess(user, body);
        });
  route("POST", "/v1/invitation-verifications", true,
        [](AccessAccounts::Impl& impl, const std::string& user, const Request&, const json& body) {
          return impl.beginVerification(user, body);
        });
  route("POST", "/v1/invitation-verifications/complete", true,
        [](AccessAccounts::Impl& impl, const std::string& user, const Request&, const json& body) {
          return impl.completeVerification(user, body);
        });
  route("POST", "/v1/pilot-access/commands", true,
        [](AccessAccounts::Impl& impl, const std::string& user, const Request&, const json& body) {
          return impl.acceptInvitation(user, body);
        });
  route("GET", "/v1/admin/pilot-access", false,
        [](AccessAccounts::Impl& impl, const std::string& user, const Request& request,
           const json&) { return impl.listUsers(user, request); });
  // The base URL is read at each request, not at installation, and ends up in a link only while no
  // link origin is set.
  route("POST", "/v1/admin/pilot-access", false,
        [owner](AccessAccounts::Impl& impl, const std::string& user, const Request&,
                const json& body) { return impl.manageUser(user, body, owner->baseURL()); });
  return store;
}

}  // namespace norvale::servicedouble
