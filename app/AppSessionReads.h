#pragma once

#include "app/DelegateOperations.h"
#include "base/bridge/ShellScreen.h"
#include "features/account/flows/AccountSession.h"

namespace norvale {

// The read-only view of the session and the shell's screen
// that several environments give alike, over the state they are handed and
// the delegate's operations. `Environment` is the interface the
// implementation serves; it declares these reads, each as here.
//
// Main thread only; it lives no longer than the state it reads.
template <class Environment>
class AppSessionReads : public Environment {
 public:
  AccountSession account() const override { return account_; }
  bool sessionUsable() const override { return operations_.sessionUsable(); }
  ShellScreen shellScreen() const override { return operations_.shellScreen(); }

 protected:
  AppSessionReads(AccountSession account, const DelegateOperations& operations)
      : account_(account), operations_(operations) {}

 private:
  AccountSession account_;
  const DelegateOperations& operations_;
};

}  // namespace norvale
