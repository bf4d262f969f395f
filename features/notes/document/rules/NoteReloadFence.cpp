/*
 * Numbers each note load and accepts only the latest: after two begins from 0, ticket 1 is refused
 * and ticket 2 may pass.
 */
#include "features/notes/document/rules/NoteReloadFence.h"

#include <utility>

namespace norvale {

NoteReloadFence::Ticket NoteReloadFence::begin(NoteReloadTarget target) {
  // Counting first keeps a default ticket, revision 0, from matching once a load has begun.
  ++revision_;
  return Ticket{revision_, std::move(target)};
}

bool NoteReloadFence::accepts(const Ticket& ticket, const NoteReloadTarget& current,
                              bool operational, bool hasDraft) const {
  if (!operational || hasDraft) return false;
  if (ticket.revision != revision_) return false;
  return ticket.target == current;
}

}  // namespace norvale
