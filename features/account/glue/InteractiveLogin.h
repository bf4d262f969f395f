#pragma once

#include <cstdint>
#include <memory>

#include "base/async/TaskScope.h"
#include "features/account/login/OAuthProvider.h"

namespace norvale {

class AccountOwner;
class AccountEnvironment;
class BrowserLogin;
class LoginWelcomeView;
struct OAuthTokens;

// The login sheet and the browser login behind its provider buttons: one
// attempt at a time, every continuation checked against the login
// generation, cancel and dismiss of the account sheet. Main thread only.
class InteractiveLogin {
 public:
  InteractiveLogin(AccountEnvironment& environment, AccountOwner& owner);
  ~InteractiveLogin();

  void showLogin();
  void beginLogin(OAuthProvider provider);
  void cancelLogin();
  void dismissLoginPanel();
  void presentLaunchSheetIfReady();
  bool loginRunning() const { return running_; }

 private:
  Task<void> run(std::int64_t generation, std::string origin, OAuthProvider provider);
  void presentFailure(std::int64_t generation, std::exception_ptr error, int defaultStage);
  void finish(std::int64_t generation);

  AccountEnvironment& environment_;
  AccountOwner& owner_;
  struct LoginPanel;
  // The welcome view of the login sheet while that sheet lives.
  LoginWelcomeView* welcome() const;

  std::weak_ptr<LoginPanel> loginPanel_;
  std::unique_ptr<BrowserLogin> browserLogin_;
  bool running_ = false;
  TaskHandle task_;
  TaskScope scope_;
};

}  // namespace norvale
