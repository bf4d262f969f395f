#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "base/async/TaskScope.h"
#include "features/local-backend/link/LocalBackendListenerAdmission.h"
#include "features/local-backend/link/LocalBackendPeerIdentity.h"
#include "features/local-backend/records/LocalBackendSupervisorClock.h"

namespace norvale {

class Executor;
class LocalBackendCodeTrust;
class LocalBackendRequestHandler;
class PacketConnection;
class PacketListener;

// The helper agent's side of the link: accepts connections from a peer of
// this user and login session running the application's code, admits one
// request at a time per connection (eight connections, eight requests),
// hands each decoded request with its admission context to the handler on
// the handler's executor, and sends the encoded reply back. Every refusal is
// silent: the connection closes without a reply.
//
// Connection callbacks arrive on the listener's I/O thread; the admission and the
// connection table take their own locks; handling runs on `executor`.
class LocalBackendListener {
 public:
  // Throws LocalBackendServiceTrustFailure(signatureRejected) when this
  // process is not the helper agent `trust` approves.
  LocalBackendListener(Executor& executor, std::unique_ptr<PacketListener> listener,
                       LocalBackendPeerIdentity identity,
                       std::shared_ptr<const LocalBackendCodeTrust> trust,
                       std::shared_ptr<LocalBackendRequestHandler> handler,
                       LocalBackendSupervisorClock clock);
  // Stops accepting and closes every connection; call on `executor`'s thread.
  ~LocalBackendListener();

  void activate();
  const LocalBackendListenerAdmission& admission() const { return *admission_; }

 private:
  using ID = LocalBackendListenerAdmission::ID;
  struct Shared;

  std::unique_ptr<PacketListener> listener_;
  std::shared_ptr<LocalBackendListenerAdmission> admission_;
  std::shared_ptr<Shared> shared_;
  TaskScope scope_;
};

}  // namespace norvale
