/*
 * Carries request frames from accepted connections to the handler and replies back. A new
 * connection is checked and entered in the table by accepted; its frames then go through received,
 * which decodes them, takes an admission token and posts to the executor, where answer awaits the
 * handler and sends the reply. Failing to decode, admit, handle or send ends in invalidate, which
 * removes the connection from both the table and the admission. The two must stay in step, since
 * they share the same ids.
 */
#include "features/local-backend/link/LocalBackendListener.h"

#include <optional>

#include "base/async/Executor.h"
#include "features/local-backend/link/LocalBackendCodeTrust.h"
#include "features/local-backend/link/LocalBackendRequestHandler.h"
#include "features/local-backend/records/LocalBackendAdmissionContext.h"
#include "features/local-backend/records/LocalBackendReply.h"
#include "features/local-backend/records/LocalBackendRequest.h"
#include "platform/ipc/PacketListener.h"

namespace norvale {

// Callbacks and posted work hold this state weakly, so they do nothing once it is gone; a running
// answer holds it strongly and can finish after the listener object is destroyed.
struct LocalBackendListener::Shared {
  Shared(Executor& executor, LocalBackendPeerIdentity identity,
         std::shared_ptr<const LocalBackendCodeTrust> trust,
         std::shared_ptr<LocalBackendRequestHandler> handler, LocalBackendSupervisorClock clock,
         std::shared_ptr<LocalBackendListenerAdmission> admission)
      : executor(executor),
        identity(identity),
        trust(std::move(trust)),
        handler(std::move(handler)),
        clock(std::move(clock)),
        admission(std::move(admission)) {}

  Executor& executor;
  LocalBackendPeerIdentity identity;
  std::shared_ptr<const LocalBackendCodeTrust> trust;
  std::shared_ptr<LocalBackendRequestHandler> handler;
  LocalBackendSupervisorClock clock;
  std::shared_ptr<LocalBackendListenerAdmission> admission;
  // Valid while `open`; both touched only on the executor's thread.
  TaskScope* scope = nullptr;
  // Cleared by the destructor before the scope dies, so posted work that still finds this state
  // alive does not touch a dangling scope.
  bool open = true;
  std::mutex mutex;
  std::map<ID, std::shared_ptr<PacketConnection>> connections;

  // Closes a connection and lets it go; no reply follows.
  void invalidate(const ID& id) {
    // The entry is taken out under the lock but closed after it is released: a closed callback
    // that ran at once would re-enter here and lock the same non-recursive mutex. A second call
    // for the same id finds no entry and returns, so the admission is told once.
    std::shared_ptr<PacketConnection> connection;
    {
      std::lock_guard lock(mutex);
      auto it = connections.find(id);
      if (it == connections.end()) return;
      connection = std::move(it->second);
      connections.erase(it);
    }
    connection->close();
    admission->disconnect(id);
  }

  std::shared_ptr<PacketConnection> connectionOf(const ID& id) {
    std::lock_guard lock(mutex);
    auto it = connections.find(id);
    return it == connections.end() ? nullptr : it->second;
  }

  // The parameters are values because the coroutine outlives the posted lambda that starts it;
  // references would dangle after the first suspension.
  static Task<void> answer(std::shared_ptr<Shared> self, ID connection, ID token,
                           LocalBackendRequest request, LocalBackendAdmissionContext context) {
    std::optional<std::string> encoded;
    try {
      LocalBackendReply reply = co_await self->handler->handle(request, context);
      encoded = reply.encoded();
    } catch (...) {
      // Refused or failed: the peer learns it only from the closed connection.
    }
    // The token is given back before the reply goes out, so a peer that sends its next request on
    // seeing the reply is not taken for busy. False means the connection left while the handler
    // ran, and the result is dropped.
    if (!self->admission->finish(connection, token)) co_return;
    std::shared_ptr<PacketConnection> open = self->connectionOf(connection);
    // The connection can still leave between finish and this lookup.
    if (!open) co_return;
    if (!encoded || !open->send(*encoded)) self->invalidate(connection);
  }

  void received(const std::shared_ptr<Shared>& self, const ID& id, const std::string& frame) {
    std::optional<LocalBackendRequest> request;
    try {
      request = LocalBackendRequest::decode(frame);
    } catch (...) {
      return invalidate(id);
    }
    std::optional<ID> token = admission->begin(id);
    // A second frame while one request is in progress closes the connection, so the first request
    // loses its reply too.
    if (!token) return invalidate(id);
    std::optional<LocalBackendAdmissionContext> context;
    try {
      context = LocalBackendAdmissionContext::received(*request, clock);
    } catch (...) {
      // Disconnecting alone would leave the token counted against the eight requests, so it is
      // ended here first.
      admission->finish(id, *token);
      return invalidate(id);
    }
    executor.post([weak = std::weak_ptr<Shared>(self), id, token = *token,
                   request = std::move(*request), context = std::move(*context)] {
      auto self = weak.lock();
      if (!self || !self->open) return;
      self->scope->spawn(answer(self, id, token, request, context));
    });
  }

  void accepted(const std::shared_ptr<Shared>& self, std::unique_ptr<PacketConnection> connection) {
    const PacketPeer& peer = connection->peer();
    // Checked before an id is taken, so a refused peer uses up none of the eight places.
    if (!identity.admits(peer.uid, peer.sessionID) || !trust->admitsApplication(peer)) return;
    std::optional<ID> id = admission->connect();
    if (!id) return;
    std::shared_ptr<PacketConnection> shared = std::move(connection);
    {
      std::lock_guard lock(mutex);
      // Entered before start, because a frame may arrive as soon as the connection runs and answer
      // must be able to find it.
      connections.emplace(*id, shared);
    }
    // Strong captures would make a cycle, with this state owning the connection and its callbacks
    // owning this state.
    std::weak_ptr<Shared> weak = self;
    shared->start(
        [weak, id = *id](std::string frame) {
          if (auto self = weak.lock()) self->received(self, id, frame);
        },
        [weak, id = *id] {
          if (auto self = weak.lock()) self->invalidate(id);
        });
  }
};

LocalBackendListener::LocalBackendListener(Executor& executor,
                                           std::unique_ptr<PacketListener> listener,
                                           LocalBackendPeerIdentity identity,
                                           std::shared_ptr<const LocalBackendCodeTrust> trust,
                                           std::shared_ptr<LocalBackendRequestHandler> handler,
                                           LocalBackendSupervisorClock clock)
    : listener_(std::move(listener)),
      admission_(std::make_shared<LocalBackendListenerAdmission>()),
      scope_(executor) {
  // Runs before trust is moved into the shared state below, and before anything can be accepted; a
  // throw here leaves no listener.
  trust->validateOwnCode(true);
  shared_ = std::make_shared<Shared>(executor, identity, std::move(trust), std::move(handler),
                                     std::move(clock), admission_);
  shared_->scope = &scope_;
}

LocalBackendListener::~LocalBackendListener() {
  // Accepting stops first, then posted work is disabled, and only then is the table emptied.
  listener_->stop();
  shared_->open = false;
  // Moved to a local so that closing happens outside the lock; closed callbacks then find an empty
  // table and return.
  std::map<ID, std::shared_ptr<PacketConnection>> connections;
  {
    std::lock_guard lock(shared_->mutex);
    connections = std::move(shared_->connections);
    // A moved-from map is valid but its contents are unspecified, so it is cleared explicitly.
    shared_->connections.clear();
  }
  for (auto& [id, connection] : connections) connection->close();
}

void LocalBackendListener::activate() {
  std::weak_ptr<Shared> weak = shared_;
  listener_->start([weak](std::unique_ptr<PacketConnection> connection) {
    if (auto self = weak.lock()) self->accepted(self, std::move(connection));
  });
}

}  // namespace norvale
