#pragma once

#include "base/crypto/UUID.h"
#include "features/drafts/rules/DraftCloseHandshake.h"

namespace norvale {

// Proof that a sealed-draft editing service's shown editor confirmed the
// state it closes on: the service's generation (so a ticket of an earlier
// service is refused) and the editor's own ticket.
struct SealedDraftCloseTicket {
  crypto::UUID service;
  DraftCloseTicket editor;
  bool operator==(const SealedDraftCloseTicket&) const = default;
};

}  // namespace norvale
