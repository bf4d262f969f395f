#pragma once

#include "platform/ipc/PacketPeer.h"

namespace norvale {

// Whether a process runs the code it must: the helper agent (seen by the
// application) or the application (seen by the agent), and this process
// itself before either end of the link exists. Linux has no signed code
// requirements: an implementation checks the executable's path, owner and
// digest, which holds only for the moment it was read and cannot stop a
// process of the same user from driving the real executable. Thread-safe.
class LocalBackendCodeTrust {
 public:
  virtual ~LocalBackendCodeTrust() = default;
  virtual bool admitsHelper(const PacketPeer& peer) const = 0;
  virtual bool admitsApplication(const PacketPeer& peer) const = 0;
  // Throws LocalBackendServiceTrustFailure(signatureRejected) unless this
  // process runs the helper agent's approved code (`helper`) or the
  // application's.
  virtual void validateOwnCode(bool helper) const = 0;
};

}  // namespace norvale
