#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>

#include "base/async/Completion.h"
#include "base/async/LivenessGate.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/local-backend/link/LocalBackendDataTransport.h"
#include "features/local-backend/records/LocalBackendReply.h"
#include "features/local-backend/records/LocalBackendRequest.h"
#include "features/local-backend/records/LocalBackendSupervisorClock.h"
#include "features/local-backend/records/LocalBackendVerifiedInstallation.h"

namespace norvale {

class Executor;
class LocalBackendSendAuthority;

// What the application uses to ask the local backend agent something: one
// request in, one reply or one typed error out, within 5 s (STATUS) or
// 160 s (START). At most eight exchanges open. Every reply is checked
// against its request and the installation first; every doubtful outcome is
// LocalBackendClientFailure(unconfirmed), and a START is reported as not
// dispatched only when its bytes certainly never left.
//
// Lives on one executor (the main one); transport completions and deadline
// tasks come back to it, and whichever of reply, deadline or close comes
// first ends an exchange, exactly once.
class LocalBackendClient {
 public:
  LocalBackendClient(Executor& executor, LocalBackendVerifiedInstallation installation,
                     std::shared_ptr<LocalBackendDataTransport> transport,
                     LocalBackendSupervisorClock clock);
  ~LocalBackendClient();
  LocalBackendClient(const LocalBackendClient&) = delete;
  LocalBackendClient& operator=(const LocalBackendClient&) = delete;

  // Throws LocalBackendClientFailure, LocalBackendStartNotDispatched,
  // LocalBackendStartNotAdmitted, LocalBackendDescriptorMismatch,
  // LocalBackendJournalNotAdmitted, or the request's own encoding failure.
  Task<LocalBackendReply> exchange(LocalBackendRequest request,
                                   std::optional<double> deadlineAt = std::nullopt);
  // Ends every open exchange with `unconfirmed`; later exchanges fail at once.
  void close();

  std::size_t openExchangeCountForTesting() const { return pending_.size(); }

 private:
  using Key = std::array<std::uint8_t, 16>;
  struct Pending {
    LocalBackendRequest request;
    Completion<LocalBackendReply> reply;
    TaskHandle deadline;
    double until;
    std::shared_ptr<LocalBackendSendAuthority> authority;
  };

  Task<void> expireAt(Key id, double until);
  void received(const Key& id, LocalBackendDataTransport::Result result);
  void finish(const Key& id, std::variant<LocalBackendReply, std::exception_ptr> result);
  std::exception_ptr judgeReply(const Pending& pending, const LocalBackendReply& reply) const;
  bool consistentError(const Pending& pending, std::exception_ptr error) const;

  Executor& executor_;
  const LocalBackendVerifiedInstallation installation_;
  const std::shared_ptr<LocalBackendDataTransport> transport_;
  const LocalBackendSupervisorClock clock_;
  std::map<Key, Pending> pending_;
  bool closed_ = false;
  // Replies arrive on the transport's thread and post through it.
  const std::shared_ptr<LivenessGate> alive_ = std::make_shared<LivenessGate>();
  TaskScope scope_;
};

}  // namespace norvale
