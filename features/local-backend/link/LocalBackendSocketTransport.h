#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "features/local-backend/link/LocalBackendDataTransport.h"
#include "features/local-backend/link/LocalBackendPeerIdentity.h"
#include "features/local-backend/records/LocalBackendErrorCode.h"
#include "features/local-backend/records/LocalBackendRequest.h"
#include "features/local-backend/records/LocalBackendVerifiedInstallation.h"

namespace norvale {

class LocalBackendCodeTrust;
class LocalBackendOperationSnapshot;
class LocalBackendSendAuthority;
class PacketConnection;
class PacketConnector;

// Carries one encoded request to the helper agent over a connection of its
// own and brings back one encoded reply. A START never goes out blind: it
// first asks STATUS on the same connection and sends the START only when the
// agent holds this installation and no other operation, at most once (its
// send authority). Replies count only from a peer of this user and login
// session running the helper's code. Before the START's bytes leave, every
// failure says the agent did nothing; afterwards it is unconfirmed (also a
// START refused before sending: safe, though it could say more). At most
// eight sends in flight.
//
// Thread-safe: one lock over the table of sends (the authority's lock is
// taken inside it only to admit an original); completions run without it,
// on the connector's I/O thread (one for all its connections) or inside
// send() for an early refusal.
class LocalBackendSocketTransport final
    : public LocalBackendDataTransport,
      public std::enable_shared_from_this<LocalBackendSocketTransport> {
 public:
  // Throws LocalBackendServiceTrustFailure(signatureRejected) when this
  // process is not the application `trust` approves: no transport exists then.
  static std::shared_ptr<LocalBackendSocketTransport> make(
      std::shared_ptr<PacketConnector> connector, LocalBackendPeerIdentity identity,
      std::shared_ptr<const LocalBackendCodeTrust> trust,
      LocalBackendVerifiedInstallation installation);

  void send(std::string data, std::shared_ptr<LocalBackendSendAuthority> authority,
            Completion completion) override;
  void retire(const std::shared_ptr<LocalBackendSendAuthority>& authority) override;
  void close() override;

  std::size_t inFlightForTesting() const;

 private:
  using Key = std::array<std::uint8_t, 16>;
  struct Entry {
    std::shared_ptr<PacketConnection> connection;
    LocalBackendRequest request;
    std::shared_ptr<LocalBackendSendAuthority> authority;
    Completion completion;
    std::string original;
    std::optional<std::string> probeID;
  };

  LocalBackendSocketTransport(std::shared_ptr<PacketConnector> connector,
                              LocalBackendPeerIdentity identity,
                              std::shared_ptr<const LocalBackendCodeTrust> trust,
                              LocalBackendVerifiedInstallation installation);

  void frameArrived(const Key& id, const std::string& frame);
  void probeAnswered(const Key& id, const Entry& entry, const std::string& frame);
  bool peerAdmitted(const PacketConnection& connection) const;
  // Each removes the entry first; nothing happens when it is already gone.
  void finish(const Key& id, Result result);
  void transportFailed(const Key& id);
  void notDispatched(const Key& id, LocalBackendErrorCode code);
  void notAdmitted(const Key& id, const LocalBackendOperationSnapshot& snapshot);
  void descriptorMismatch(const Key& id, const LocalBackendOperationSnapshot& snapshot);
  std::optional<Entry> take(const Key& id);
  bool markOriginalSent(const Key& id, const std::shared_ptr<PacketConnection>& connection);

  const std::shared_ptr<PacketConnector> connector_;
  const LocalBackendPeerIdentity identity_;
  const std::shared_ptr<const LocalBackendCodeTrust> trust_;
  const LocalBackendVerifiedInstallation installation_;
  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
  bool closed_ = false;
};

}  // namespace norvale
