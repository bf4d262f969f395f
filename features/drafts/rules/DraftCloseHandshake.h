#pragma once

#include <cstdint>
#include <optional>

#include "base/crypto/UUID.h"

namespace norvale {

// Proof that an editor's page was ready to close with a given draft: the
// close request it answers, the editor's generation, the draft, and the
// edit sequence and composition generation it saw.
struct DraftCloseTicket {
  crypto::UUID id;
  crypto::UUID generation;
  crypto::UUID draft;
  std::int64_t sequence = 0;
  std::int64_t composition = 0;
  bool operator==(const DraftCloseTicket&) const = default;
};

// The close exchange of a sealed-draft editor: a close request the page
// answers when its last edit is in, the ticket granted for that answer, and
// whether the person chose to close without the draft being stored. The
// editor decides when a request may start and a ticket be granted (it
// knows whether it is live, composing and stored); this keeps the three
// together so that a ticket never outlives its request and giving up a
// close always forgets the choice to abandon the draft. Main thread; a
// plain value.
class DraftCloseHandshake {
 public:
  const std::optional<crypto::UUID>& request() const { return request_; }
  const std::optional<DraftCloseTicket>& ticket() const { return ticket_; }
  // The person chose to close although the draft could not be stored.
  bool abandoned() const { return abandoned_; }
  bool answers(const crypto::UUID& request) const { return request_ && *request_ == request; }

  // A new request (fresh id) with no ticket yet.
  const crypto::UUID& start();
  // Holds `ticket` for the current request; `abandoned` marks a close on
  // the draft as it stands in memory, which need not be stored.
  void grant(const DraftCloseTicket& ticket, bool abandoned = false);
  // Whether `ticket` is the one held for the current request and still
  // matches the editor: the same edit sequence and composition, and the
  // draft stored (`durable`) unless the close was abandoned.
  bool holds(const DraftCloseTicket& ticket, std::int64_t sequence, std::int64_t composition,
             bool durable) const;
  // Forgets the request, its ticket and any abandonment; true when a
  // request was pending.
  bool cancel();

 private:
  std::optional<crypto::UUID> request_;
  std::optional<DraftCloseTicket> ticket_;
  bool abandoned_ = false;
};

}  // namespace norvale
