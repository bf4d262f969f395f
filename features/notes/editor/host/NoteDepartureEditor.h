#pragma once

#include <optional>
#include <string>

#include "base/async/Task.h"
#include "features/notes/editor/rules/RecoveryDepartureReceipt.h"

namespace norvale {

// What a navigation that leaves the open note for another screen asks of the
// editor beyond its summary hand-off: whether a read-only document may be
// left as it is once inert, and the departure of a note whose input release
// is still unconfirmed. Main thread only; receipts stay valid only while
// ownsRecoveryDeparture says so.
class NoteDepartureEditor {
 public:
  virtual ~NoteDepartureEditor() = default;

  // A read-only document, applied and ready, with nothing typed, held,
  // outstanding or covering it.
  virtual bool readOnlyReadyForNavigation() const = 0;
  // None when the departure cannot be prepared.
  virtual Task<std::optional<RecoveryDepartureReceipt>> prepareRecoveryDeparture(
      std::string operation) = 0;
  virtual bool ownsRecoveryDeparture(const RecoveryDepartureReceipt& receipt) const = 0;
  // The page confirmed the document's inertness or liveness last asked for.
  virtual bool documentModalityAcknowledged() const = 0;
};

}  // namespace norvale
