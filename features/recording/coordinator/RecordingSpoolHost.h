#pragma once

#include <exception>
#include <string>

#include "base/crypto/UUID.h"

namespace norvale {

// What the spool of a RETAIN recording asks of the recording it keeps the
// audio of. Main thread only.
class RecordingSpoolHost {
 public:
  virtual ~RecordingSpoolHost() = default;

  // The capture session's id; throws invalidState without one.
  virtual std::string sessionID() const = 0;
  // The frame `id` needs no record in the spool: the service accepted it
  // already, or the relay left its delivery uncertain; nothing resends it.
  virtual bool frameSettled(const crypto::UUID& id) const = 0;
  // The uploader of stored chunks stops before its spool goes.
  virtual void stopUploader() = 0;
  // Local retention ends for `error`; the recording goes on.
  virtual void endLocalRetention(std::exception_ptr error) = 0;
};

}  // namespace norvale
