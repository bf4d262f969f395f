#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvale::servicedouble {

class ServiceDouble;
class SessionAccounts;

// The double's side of the browser login. It plays the service and the
// identity provider at once: a started flow's authorisation page is an
// address on the real provider host (the client checks the host; nothing
// ever opens it) whose query carries what the browser is handed after the
// user consents: "redirect_uri" (the client's loopback callback), "state"
// (the flow id) and "one_time_code". A test's browser reads those and calls
// the loopback listener back.
//
// Each flow's code is good for one exchange, bound to the client's PKCE
// challenge (S256), within 600 s. A completed login signs in as the user set
// here and its tokens ("login-access-N", "login-refresh-N") are registered
// in the session accounts, so the session's later calls and refreshes work.
// Thread-safe: handlers use it on the serving thread, tests on their own.
class LoginFlows {
 public:
  struct Flow {
    std::string flowID;  // lower-case UUID
    std::string provider;
    std::string challenge;
    std::int64_t loopbackPort = 0;
    std::string oneTimeCode;
    bool spent = false;
  };

  // The user a completed login signs in as; a fixed one until set.
  void setUser(std::string userID, std::string pilotStatus = "ACTIVE");
  std::string userID() const;
  // Every flow started so far, oldest first.
  std::vector<Flow> flows() const;
  // How many exchanges were answered with tokens.
  std::size_t grants() const;

  // For the route handlers.
  Flow start(std::string provider, std::string challenge, std::int64_t loopbackPort);
  enum class Redemption { granted, unknownFlow, expired, refused };
  // Spends the flow (whatever the outcome once it is found) and says whether
  // the code and verifier earn tokens.
  Redemption redeem(const std::string& flowID, const std::string& code,
                    const std::string& verifier);
  struct Identity {
    std::string userID;
    std::string pilotStatus;
    std::size_t serial = 0;
  };
  Identity grantIdentity();

 private:
  struct Entry {
    Flow flow;
    std::int64_t expiresAt = 0;  // monotonic seconds
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::string userID_ = "5d2f0c1a-7b3e-4a9d-8c6f-0e1d2c3b4a59";
  std::string pilotStatus_ = "ACTIVE";
  std::size_t grants_ = 0;
};

// Installs the login endpoints:
//   POST /v1/auth/start     {"callback_kind": "MAC_LOOPBACK", "client_challenge",
//                            "loopback_port", "provider"} -> {"authorization_url",
//                            "expires_at", "flow_id"}, or 400
//   POST /v1/auth/exchange  {"code_verifier", "flow_id", "one_time_code"}
//                            -> the five-key token grant, or 400
// Tokens are registered in `accounts`; without them, in accounts of their own
// (the login then completes, but its tokens open no session).
std::shared_ptr<LoginFlows> installLoginRoutes(ServiceDouble& service,
                                               std::shared_ptr<SessionAccounts> accounts = nullptr);

}  // namespace norvale::servicedouble
