#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "features/session/http/ServiceCall.h"

namespace norvale {

class Executor;
class InvitationCoordinator;

// The state machine behind the access sheet: reads the account's profile and
// access request state, sends an access request, mirrors the invitation
// flow's steps as its own pages, shows workspace resolution's own state, and
// hands control back to workspace resolution once access is active. Owns its
// one status task; replies are trusted only after their exact-shape check.
// Main thread; `onChange` may re-enter it (close() included).
class AccessRequestCoordinator {
 public:
  enum class Page {
    checking,
    landing,
    pending,
    approved,
    rejected,
    invitation,
    code,
    verified,
    unavailable
  };
  AccessRequestCoordinator(Executor& executor, std::string actor,
                           std::shared_ptr<InvitationCoordinator> invitation, ServiceCall call,
                           std::function<bool()> current, std::function<void()> retryWorkspace,
                           bool allowResume);
  ~AccessRequestCoordinator();
  AccessRequestCoordinator(const AccessRequestCoordinator&) = delete;
  AccessRequestCoordinator& operator=(const AccessRequestCoordinator&) = delete;

  std::function<void()> onChange;

  void start();
  void apply();
  void refresh();
  void showCodeEntry();
  void showLanding();
  void submit(std::string text);
  void restartInvitation();
  void close();
  void presentWorkspace(std::string message, bool busy);

  Page page() const;
  bool busy() const;
  const std::string& email() const;
  const std::string& message() const;
  bool closed() const;
  // Not closed and the owner's attempt is still current.
  bool live() const;
  bool canShowCodeEntry() const;
  bool canApply() const;
  bool canRestartInvitation() const;
  std::int64_t resendSeconds() const;

  // The user text of a failed stage.
  static std::string failure(std::exception_ptr error, std::string_view stage);

  // The coordinator's state; opaque outside its source file.
  struct State;

 private:
  std::unique_ptr<State> state_;
  WeakPtrFactory<AccessRequestCoordinator> weak_{this};
};

}  // namespace norvale
