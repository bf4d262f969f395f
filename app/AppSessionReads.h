#pragma once

#include "app/DelegateOperations.h"
#include "base/bridge/ShellScreen.h"
#include "features/account/flows/AccountSession.h"

namespace norvale {

struct NoteState;

// The read-only view of the session, the open note and the shell's screen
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
  const NoteState& note() const override { return note_; }
  ShellScreen shellScreen() const override { return operations_.shellScreen(); }

 protected:
  AppSessionReads(AccountSession account, const NoteState& note,
                  const DelegateOperations& operations)
      : account_(account), note_(note), operations_(operations) {}

 private:
  AccountSession account_;
  const NoteState& note_;
  const DelegateOperations& operations_;
};

}  // namespace norvale
