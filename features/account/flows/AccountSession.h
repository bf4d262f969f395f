#pragma once

#include <memory>
#include <string>

namespace norvale {

struct AccountState;
class APIClient;

// What work outside the account reads of its session: the client and the
// ids it is signed in with, as they are at the moment of each call (a view,
// not a copy: a check made later sees the account as it is then). The rest
// of the account's state stays the account's own. Cheap to copy; valid as
// long as the state it views, which lives for the run. Main thread.
class AccountSession {
 public:
  // Implicit: the account's own code hands its state wherever a session is
  // read.
  AccountSession(const AccountState& account);  // NOLINT(google-explicit-constructor)

  // The signed-in client; null without one.
  const std::shared_ptr<APIClient>& client() const { return *client_; }
  // A lower-case UUID or "".
  const std::string& userID() const { return *userID_; }
  const std::string& workspace() const { return *workspace_; }

 private:
  const std::shared_ptr<APIClient>* client_;
  const std::string* userID_;
  const std::string* workspace_;
};

}  // namespace norvale
