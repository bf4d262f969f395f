/*
 * Sends one request per connection and hands one result to its completion. An entry in entries_,
 * keyed by the authority's id, stands for a send from registration until take(), retire() or
 * close() removes it. A STATUS goes out as soon as the connection starts, while a START first
 * sends a STATUS probe, whose reply passes through frameArrived() to probeAnswered(), and only
 * then its own bytes. Whoever removes the entry under mutex_ owns its outcome, so late frames and
 * failures find nothing and do nothing. Connections are opened, used and closed outside that lock.
 */
#include "features/local-backend/link/LocalBackendSocketTransport.h"

#include "base/crypto/UUID.h"
#include "features/local-backend/link/LocalBackendClientFailure.h"
#include "features/local-backend/link/LocalBackendCodeTrust.h"
#include "features/local-backend/link/LocalBackendDescriptorMismatch.h"
#include "features/local-backend/link/LocalBackendJournalNotAdmitted.h"
#include "features/local-backend/link/LocalBackendSendAuthority.h"
#include "features/local-backend/link/LocalBackendStartNotAdmitted.h"
#include "features/local-backend/link/LocalBackendStartNotDispatched.h"
#include "features/local-backend/records/LocalBackendReply.h"
#include "platform/ipc/PacketConnector.h"

namespace norvale {

namespace {
using Action = LocalBackendRequest::Action;
// Counts table entries, so a send that is still connecting already takes a slot. A ninth send is
// refused at once, not queued.
constexpr std::size_t kMaximumInFlight = 8;

std::exception_ptr unconfirmedFailure() {
  return std::make_exception_ptr(
      LocalBackendClientFailure(LocalBackendClientFailure::Kind::unconfirmed));
}
}  // namespace

std::shared_ptr<LocalBackendSocketTransport> LocalBackendSocketTransport::make(
    std::shared_ptr<PacketConnector> connector, LocalBackendPeerIdentity identity,
    std::shared_ptr<const LocalBackendCodeTrust> trust,
    LocalBackendVerifiedInstallation installation) {
  // Runs before the object exists, so an exception here leaves nothing to undo. The argument false
  // asks for the application's role, not the helper's. The constructor is private, which is why
  // make_shared cannot be used below.
  trust->validateOwnCode(false);
  return std::shared_ptr<LocalBackendSocketTransport>(new LocalBackendSocketTransport(
      std::move(connector), identity, std::move(trust), std::move(installation)));
}

LocalBackendSocketTransport::LocalBackendSocketTransport(
    std::shared_ptr<PacketConnector> connector, LocalBackendPeerIdentity identity,
    std::shared_ptr<const LocalBackendCodeTrust> trust,
    LocalBackendVerifiedInstallation installation)
    : connector_(std::move(connector)),
      identity_(identity),
      trust_(std::move(trust)),
      installation_(std::move(installation)) {}

std::size_t LocalBackendSocketTransport::inFlightForTesting() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void LocalBackendSocketTransport::send(std::string data,
                                       std::shared_ptr<LocalBackendSendAuthority> authority,
                                       Completion completion) {
  // Bytes that do not decode are reported as invalidReply before any entry or connection exists.
  std::optional<LocalBackendRequest> request;
  try {
    request = LocalBackendRequest::decode(data);
  } catch (...) {
    return completion(std::make_exception_ptr(
        LocalBackendClientFailure(LocalBackendClientFailure::Kind::invalidReply)));
  }
  if (!authority->isCurrentFor(*request)) return completion(unconfirmedFailure());
  const Key id = authority->id().bytes();
  {
    std::unique_lock lock(mutex_);
    // A duplicate id is refused without touching the entry that already holds it. The lock is
    // released before the completion runs, since that callback may call back into this object.
    if (closed_ || entries_.size() >= kMaximumInFlight || entries_.contains(id)) {
      lock.unlock();
      // A STATUS, or a START whose authority already counts as sent, gets the unconfirmed failure.
      // A START not yet sent can be told that it was not dispatched.
      if (request->action() == Action::status || authority->isSent())
        return completion(unconfirmedFailure());
      return completion(std::make_exception_ptr(
          LocalBackendStartNotDispatched(*request, LocalBackendErrorCode::serviceUnavailable)));
    }
    // Registered before connecting, with a null connection, so that retire() and close() can
    // already find this send. The completion and the data now belong to the entry.
    entries_.emplace(id, Entry{nullptr, *request, authority, std::move(completion), std::move(data),
                               std::nullopt});
  }
  std::shared_ptr<PacketConnection> connection = connector_->connect();
  if (!connection) return transportFailed(id);
  std::optional<std::string> probeText;
  std::optional<std::string> probeID;
  // The probe gets a fresh random id, distinct from the START's own, and asks about this
  // installation. probeAnswered() later requires the reply to carry that id.
  if (request->action() == Action::start) {
    try {
      probeID = crypto::UUID::random().lowercaseString();
      probeText = LocalBackendRequest::make(*probeID, installation_.descriptor().installationID(),
                                            Action::status, std::nullopt, std::nullopt)
                      .encoded();
    } catch (...) {
      return notDispatched(id, LocalBackendErrorCode::protocolMismatch);
    }
  }
  {
    std::unique_lock lock(mutex_);
    auto it = entries_.find(id);
    // While connect() ran without the lock, the entry may have been retired, closed or replaced by
    // another send with the same id. The authority comparison tells a replacement apart. The new
    // connection belongs to no entry then, so it is closed here.
    if (it == entries_.end() || it->second.authority != authority) {
      lock.unlock();
      connection->close();
      return;
    }
    // Must be stored before start(), because frameArrived() drops frames for an entry that has no
    // connection.
    it->second.connection = connection;
    it->second.probeID = probeID;
  }
  // Callbacks hold a weak pointer, so they do not keep the transport alive. A strong one could
  // form a cycle through the entry and its connection.
  std::weak_ptr<LocalBackendSocketTransport> weak = weak_from_this();
  connection->start(
      [weak, id](std::string frame) {
        if (auto transport = weak.lock()) transport->frameArrived(id, frame);
      },
      [weak, id] {
        if (auto transport = weak.lock()) transport->transportFailed(id);
      });
  if (request->action() == Action::status) {
    if (markOriginalSent(id, connection)) {
      std::string original;
      {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(id); it != entries_.end()) original = it->second.original;
      }
      if (!connection->send(original)) transportFailed(id);
    }
    return;
  }
  // Connecting took time, so the authority is asked again before the probe leaves.
  if (!authority->isCurrentFor(*request)) return transportFailed(id);
  if (!connection->send(*probeText)) transportFailed(id);
}

void LocalBackendSocketTransport::frameArrived(const Key& id, const std::string& frame) {
  std::optional<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || !it->second.connection) return;
    // Works on a copy, so that the peer check, decoding and completion run without the lock.
    entry = it->second;
  }
  // Until the START's original is sent, a frame can only be the probe's answer. Afterwards the
  // next frame is the START's own reply and ends the send.
  if (entry->request.action() == Action::start && !entry->authority->isSent())
    return probeAnswered(id, *entry, frame);
  if (peerAdmitted(*entry->connection))
    finish(id, frame);
  else
    finish(id, unconfirmedFailure());
}

void LocalBackendSocketTransport::probeAnswered(const Key& id, const Entry& entry,
                                                const std::string& frame) {
  if (!entry.authority->isCurrentFor(entry.request)) return finish(id, unconfirmedFailure());
  // The peer is checked before its frame is decoded, so nothing in the frame influences the
  // outcome of an unadmitted peer.
  if (!peerAdmitted(*entry.connection))
    return notDispatched(id, LocalBackendErrorCode::serviceUnavailable);
  std::optional<LocalBackendReply> reply;
  try {
    reply = LocalBackendReply::decode(frame);
  } catch (...) {
    return notDispatched(id, LocalBackendErrorCode::protocolMismatch);
  }
  const LocalBackendDescriptor& descriptor = installation_.descriptor();
  if (reply->requestID() != entry.probeID) {
    return notDispatched(id, LocalBackendErrorCode::protocolMismatch);
  }
  if (const auto* operation = reply->asOperation()) {
    const LocalBackendOperationSnapshot& snapshot = operation->snapshot;
    // Another installation is a protocol mismatch, while the right installation with another
    // descriptor digest gets its own failure carrying the snapshot.
    if (snapshot.installationID() != descriptor.installationID())
      return notDispatched(id, LocalBackendErrorCode::protocolMismatch);
    if (snapshot.descriptorSHA256() != descriptor.sha256()) return descriptorMismatch(id, snapshot);
    // A START for operation A passes if the agent allows new starts, follows no operation or
    // already follows A. If it follows B and allows no new start, the caller receives the snapshot
    // in notAdmitted().
    const bool mayStart = snapshot.allowsNewStart() || !snapshot.operationID() ||
                          snapshot.operationID() == entry.request.operationID();
    if (!mayStart) return notAdmitted(id, snapshot);
  } else if (const auto* failed =
                 std::get_if<LocalBackendReply::DescriptorAdmissionFailed>(&reply->value())) {
    return notDispatched(id, failed->code);
  } else {
    // The remaining alternative must be JournalAdmissionFailed, since std::get throws for any
    // other. Its installation and digest must both match before it is passed on.
    const auto& rejection = std::get<LocalBackendReply::JournalAdmissionFailed>(reply->value());
    if (rejection.installationID() != descriptor.installationID() ||
        rejection.descriptorSHA256() != descriptor.sha256())
      return notDispatched(id, LocalBackendErrorCode::protocolMismatch);
    return finish(
        id, std::make_exception_ptr(LocalBackendJournalNotAdmitted(entry.request, rejection)));
  }
  // Admission comes first and the bytes second. If admission is refused, nothing is sent.
  if (markOriginalSent(id, entry.connection) && !entry.connection->send(entry.original))
    transportFailed(id);
}

bool LocalBackendSocketTransport::peerAdmitted(const PacketConnection& connection) const {
  const PacketPeer& peer = connection.peer();
  // The code check runs only for a peer whose user and session already match.
  return identity_.admits(peer.uid, peer.sessionID) && trust_->admitsHelper(peer);
}

bool LocalBackendSocketTransport::markOriginalSent(
    const Key& id, const std::shared_ptr<PacketConnection>& connection) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  auto it = entries_.find(id);
  // Comparing connections keeps a late probe answer from admitting a newer send that reuses the
  // id.
  if (it == entries_.end() || it->second.connection != connection) return false;
  return it->second.authority->admitOriginal(it->second.request);
}

// Erasing under the lock lets exactly one caller obtain an entry, so its completion cannot run
// twice. Callers run that completion after the lock is released.
std::optional<LocalBackendSocketTransport::Entry> LocalBackendSocketTransport::take(const Key& id) {
  std::optional<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    entry = std::move(it->second);
    entries_.erase(it);
  }
  if (entry->connection) entry->connection->close();
  return entry;
}

void LocalBackendSocketTransport::finish(const Key& id, Result result) {
  if (std::optional<Entry> entry = take(id)) entry->completion(std::move(result));
}

void LocalBackendSocketTransport::transportFailed(const Key& id) {
  std::optional<Entry> entry = take(id);
  if (!entry) return;
  // A START that loses its connection during the probe yields LocalBackendStartNotDispatched. One
  // that loses it after its original was admitted yields the unconfirmed failure, as the agent may
  // have acted.
  if (entry->request.action() == Action::status || entry->authority->isSent())
    return entry->completion(unconfirmedFailure());
  entry->completion(std::make_exception_ptr(
      LocalBackendStartNotDispatched(entry->request, LocalBackendErrorCode::serviceUnavailable)));
}

void LocalBackendSocketTransport::notDispatched(const Key& id, LocalBackendErrorCode code) {
  std::optional<Entry> entry = take(id);
  if (!entry) return;
  if (entry->authority->isSent()) return entry->completion(unconfirmedFailure());
  entry->completion(std::make_exception_ptr(LocalBackendStartNotDispatched(entry->request, code)));
}

void LocalBackendSocketTransport::notAdmitted(const Key& id,
                                              const LocalBackendOperationSnapshot& snapshot) {
  std::optional<Entry> entry = take(id);
  if (!entry) return;
  if (entry->authority->isSent()) return entry->completion(unconfirmedFailure());
  entry->completion(
      std::make_exception_ptr(LocalBackendStartNotAdmitted(entry->request, snapshot)));
}

void LocalBackendSocketTransport::descriptorMismatch(
    const Key& id, const LocalBackendOperationSnapshot& snapshot) {
  std::optional<Entry> entry = take(id);
  if (!entry) return;
  // The last argument is true while the START's original has not been sent.
  entry->completion(std::make_exception_ptr(
      LocalBackendDescriptorMismatch(entry->request, snapshot, !entry->authority->isSent())));
}

// Drops the entry without running its completion. The authority is retired even if no entry
// matches, and an entry with the same id but another authority stays.
void LocalBackendSocketTransport::retire(
    const std::shared_ptr<LocalBackendSendAuthority>& authority) {
  authority->retire();
  std::shared_ptr<PacketConnection> connection;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(authority->id().bytes());
    if (it == entries_.end() || it->second.authority != authority) return;
    connection = std::move(it->second.connection);
    entries_.erase(it);
  }
  if (connection) connection->close();
}

void LocalBackendSocketTransport::close() {
  std::map<Key, Entry> taken;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock that empties the table, so a concurrent send() is either among the
    // taken entries or refused. Completions of taken entries are not run.
    closed_ = true;
    taken = std::move(entries_);
    // A moved-from map has an unspecified content, so it is emptied explicitly.
    entries_.clear();
  }
  for (auto& [id, entry] : taken) {
    entry.authority->retire();
    if (entry.connection) entry.connection->close();
  }
}

}  // namespace norvale
