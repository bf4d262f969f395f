#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/async/Task.h"
#include "features/account/access/InvitationResumePersistence.h"
#include "features/account/access/ProductionAPI.h"
#include "features/session/http/ServiceCall.h"

namespace norvale {

class Executor;

// The three service steps of accepting an invitation: request a verification
// e-mail for the token, check its 8-digit code, accept the invitation. Keeps
// its progress in the resume store between steps so a later start can carry
// on. Owns its step task and the one-second cooldown ticker; replies are
// trusted only after their exact-shape check. Its times are the executor's
// clock: the monotonic one for the cooldown, the wall clock for the stored
// record. Main thread;
// `onChange` and `onAccepted` may re-enter it (close() included).
class InvitationCoordinator {
 public:
  enum class Phase { token, code, verified, accepted };
  using PersistenceFactory = std::function<std::unique_ptr<InvitationResumePersistence>()>;

  InvitationCoordinator(Executor& executor, std::string actor, std::string origin,
                        ProductionAPI api, ServiceCall call, std::function<bool()> canAct,
                        std::function<bool()> contextValid, PersistenceFactory persistence);
  ~InvitationCoordinator();
  InvitationCoordinator(const InvitationCoordinator&) = delete;
  InvitationCoordinator& operator=(const InvitationCoordinator&) = delete;

  std::function<void()> onChange;
  std::function<void()> onAccepted;

  bool restorePending();
  void discardPending();
  void requestCode(std::string input);
  void verifyCode(std::string code);
  void accept();
  void reset();
  void close();

  Phase phase() const;
  bool busy() const;
  const std::string& message() const;
  bool canRestart() const;
  double resendAfter() const;
  double now() const;
  bool closed() const;

  // The coordinator's state; opaque outside its source file.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
