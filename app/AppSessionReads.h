#pragma once

#include "app/DelegateOperations.h"
#include "base/bridge/ShellScreen.h"

namespace norvale {

struct AccountState;

// The read-only view of the session and the shell's screen
// that several environments give alike, over the state they are handed and
// the delegate's operations. `Environment` is the interface the
// implementation serves; it declares these reads, each as here.
//
// Main thread only; it lives no longer than the state it reads.
template <class Environment>
class AppSessionReads : public Environment {
 public:
  const AccountState& account() const override { return account_; }
  bool sessionUsable() const override { return operations_.sessionUsable(); }
  ShellScreen shellScreen() const override { return operations_.shellScreen(); }

 protected:
  AppSessionReads(const AccountState& account, const DelegateOperations& operations)
      : account_(account), operations_(operations) {}

 private:
  const AccountState& account_;
  const DelegateOperations& operations_;
};

}  // namespace norvale
