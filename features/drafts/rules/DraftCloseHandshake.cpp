/*
 * Carries one close request from start through grant to holds, with cancel ending it and being the
 * only step that clears abandoned_.
 */
#include "features/drafts/rules/DraftCloseHandshake.h"

namespace norvale {

const crypto::UUID& DraftCloseHandshake::start() {
  request_ = crypto::UUID::random();
  ticket_.reset();
  return *request_;
}

void DraftCloseHandshake::grant(const DraftCloseTicket& ticket, bool abandoned) {
  ticket_ = ticket;
  if (abandoned) abandoned_ = true;
}

bool DraftCloseHandshake::holds(const DraftCloseTicket& ticket, std::int64_t sequence,
                                std::int64_t composition, bool durable) const {
  // grant stores its ticket unchecked, so answers is what rejects one whose id is not the pending
  // request's.
  return ticket_ && *ticket_ == ticket && answers(ticket.id) && sequence == ticket.sequence &&
         (durable || abandoned_) && composition == ticket.composition;
}

bool DraftCloseHandshake::cancel() {
  const bool wasRequested = request_.has_value();
  request_.reset();
  ticket_.reset();
  abandoned_ = false;
  return wasRequested;
}

}  // namespace norvale
