#pragma once

#include <string>

namespace norvale {

// What one trash panel opening asks of the screen that opened it. Main
// thread only; the calls may re-enter the coordinator but must not destroy
// it from inside one of its own tasks (post the destruction).
class NoteTrashHost {
 public:
  virtual ~NoteTrashHost() = default;

  // Whether the opening may still act; while false, results and commands
  // are dropped and the slot is empty.
  virtual bool trashAuthorized() const = 0;
  // The slot moved to a new revision.
  virtual void trashChanged() = 0;
  // A note reached the state the panel moves it to.
  virtual void noteMoved(const std::string& id) = 0;
  // The panel asked to close and nothing is pending.
  virtual void trashClosed() = 0;
};

}  // namespace norvale
