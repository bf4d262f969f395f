#pragma once

#include <cstdint>

#include "features/notes/document/rules/NoteReloadTarget.h"

namespace norvale {

// Lets only the newest note load apply its reply. Every load takes a ticket
// with begin(); starting any newer load voids every older ticket, and a
// ticket is honoured only while the screen still shows exactly its target.
//
// A plain value kept by the application for the whole run; main thread.
// The revision only grows (a 64-bit count that never wraps in practice).
class NoteReloadFence {
 public:
  struct Ticket {
    std::int64_t revision = 0;
    NoteReloadTarget target;
  };

  // Advances the revision and gives the ticket of the new load.
  Ticket begin(NoteReloadTarget target);

  // True exactly when the application runs the note screen (`operational`),
  // no draft must be kept, the ticket is the newest one and its target is
  // what the screen shows now (`current`).
  bool accepts(const Ticket& ticket, const NoteReloadTarget& current, bool operational,
               bool hasDraft) const;

  std::int64_t revision() const { return revision_; }

 private:
  std::int64_t revision_ = 0;
};

}  // namespace norvale
