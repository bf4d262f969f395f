#pragma once

#include <cstdint>

#include "core/notedocument/NoteReloadTarget.h"

namespace norvale {

// Lets only the newest note load apply its reply: every load takes a ticket,
// and a reply is accepted only for the newest ticket of the still current
// target. A plain value owned by the application; main thread.
class NoteReloadFence {
 public:
  struct Ticket {
    std::int64_t revision = 0;
    NoteReloadTarget target;
  };

  Ticket begin(NoteReloadTarget target);
  bool accepts(const Ticket& ticket, const NoteReloadTarget& current, bool operational,
               bool hasDraft) const;
  std::int64_t revision() const { return revision_; }

 private:
  std::int64_t revision_ = 0;
};

}  // namespace norvale
